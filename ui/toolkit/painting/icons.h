/*
 * Names icon glyphs as compile-time constants, each holding just a code point, so widgets can pass
 * an icon by name. The values lie in Unicode's Private Use Area, where a number has no meaning of
 * its own: the text must be drawn with the matching icon font, and a mistyped value still compiles
 * but shows another glyph or none.
 */
#pragma once

// The glyphs of the Material Icons font that the screens use, by meaning.

#include "ui/toolkit/text/text_widget.h"

namespace lumitrove::ui::icons {

inline constexpr IconData kHome{0xe88a};
// The same code point as kHome, so swapping one for the other leaves the drawn glyph unchanged;
// the other names here each have their own value.
inline constexpr IconData kHomeOutlined{0xe88a};
inline constexpr IconData kPerson{0xe7fd};
inline constexpr IconData kPersonOutline{0xe7ff};
inline constexpr IconData kSettings{0xe8b8};
inline constexpr IconData kArrowBack{0xe5c4};
inline constexpr IconData kPalette{0xe40a};
inline constexpr IconData kCheck{0xe5ca};
inline constexpr IconData kCheckCircle{0xe86c};
inline constexpr IconData kError{0xe000};
inline constexpr IconData kErrorOutline{0xe001};
inline constexpr IconData kSchedule{0xe8b5};
inline constexpr IconData kExpandMore{0xe5cf};
inline constexpr IconData kChevronRight{0xe5cc};
inline constexpr IconData kMoreHoriz{0xe5d3};
inline constexpr IconData kDelete{0xe872};
inline constexpr IconData kDeleteOutline{0xe92e};
inline constexpr IconData kCloudOff{0xe2c1};
inline constexpr IconData kRefresh{0xe5d5};
inline constexpr IconData kLink{0xe157};
inline constexpr IconData kAddLink{0xe178};
inline constexpr IconData kVerifiedUser{0xe8e8};
inline constexpr IconData kUploadFile{0xe9fc};
inline constexpr IconData kContentPaste{0xe14f};
inline constexpr IconData kContentCopy{0xe14d};
inline constexpr IconData kLockOutline{0xe899};
inline constexpr IconData kPowerSettingsNew{0xe8ac};
inline constexpr IconData kClose{0xe5cd};
inline constexpr IconData kDownload{0xf090};
inline constexpr IconData kInstallDesktop{0xeb71};
inline constexpr IconData kSystemUpdate{0xe62a};
inline constexpr IconData kAdd{0xe145};
inline constexpr IconData kPublic{0xe80b};
inline constexpr IconData kLanguage{0xe894};
inline constexpr IconData kNorthEast{0xf1e1};
inline constexpr IconData kWifi{0xe63e};
inline constexpr IconData kNetworkPing{0xebca};

}  // namespace lumitrove::ui::icons
