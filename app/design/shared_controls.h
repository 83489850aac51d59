#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/design/accent_theme.h"
#include "app/design/palette.h"
#include "app/design/tactile_theme.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/framework.h"

// The shared controls the screens are assembled from. Each follows the current theme: with a
// material it asks the surface factory for its decoration, without one it draws a flat box from
// the palette (the flat themes run dark).
namespace lumitrove::app {

// The background of every screen: the theme's gradient (with the glows of the atmospheric
// themes) or the material's page image.
struct AppGradientBackground {
  ui::WidgetRef child{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The page's own background again, over the lowest `height` of the box it fills: laid under a
// bar, it keeps what scrolls beneath the bar from showing through it (a bar without a surface of
// its own) or below and beside it (a bar that floats above the window's bottom). A flat theme's
// band fades in over `fade` above that; a material's page image starts at the band's top.
struct BottomBarBacking {
  double height = 0;
  double fade = 16;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The background of the shell, home, profile, settings and site-routing screens.
struct CyberBackground {
  ui::WidgetRef child{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The backdrop of the import screen.
struct AppBackdrop {
  ui::WidgetRef child{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// A frosted panel around its child, 16 inside.
struct GlassSurface {
  ui::WidgetRef child{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct GlassCard {
  ui::WidgetRef child{};
  std::optional<double> height{};
  ui::EdgeInsets padding{};
  CrystalSurfaceRole role = CrystalSurfaceRole::kPanel;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// A label in capitals over a value.
struct InfoTile {
  std::string label;
  std::string value;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// `icon` in the middle of a square tile `extent` wide drawn by `decoration`.
ui::WidgetRef IconTile(ui::WidgetRef icon, double extent, ui::DecorationRef decoration);

// A 42-unit tile with an icon in the middle.
struct SoftIcon {
  ui::IconData icon;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The title bar of the profile tab.
struct LumitroveHeader {
  std::string title;
  ui::WidgetRef settings_button{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The gear button of the profile tab's title bar, with the tooltip "Настройки".
struct SettingsIconButton {
  std::function<void()> on_tap{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// What the buttons that close the current page are called (their tooltip and their name for
// assistive technology).
inline constexpr char kPageBackLabel[] = "Назад";

// The 40 x 40 button that closes the current page, alike in every theme.
struct PageBackButton {
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The title row of the settings screen: a back button that closes the current screen, the
// title "Настройки" and a gear tile.
struct SettingsHeader {
  ui::Key back_key{};  // what drivers of the window find the back button by
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// What the root shows while it reads the stored profile library: the screens' background with
// a spinner in the middle. (The root's own start-up screen; a leading underscore is not a name
// C++ leaves to programs.)
struct StartupScreen {
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// A section's title, with an optional row of buttons that moves under the title when the
// width or the text scale leave no room beside it.
struct SectionHeader {
  std::string title;
  ui::WidgetRef trailing{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
  // Whether the header stacks its title over `trailing` at this width and text scale.
  static bool Stacks(bool has_trailing, double width, double text_scale);
};

// Marks the recommended location.
struct RecommendedBadge {
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct UserAvatar {
  std::string initials;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The round swatch of a theme in the picker.
struct ThemeSwatch {
  AppAccentTheme theme = kDefaultAccentTheme;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// A country's flag framed as a badge of size s: 1.12 s by 0.72 s.
struct CountryFlagBadge {
  std::string country_code;
  double size = 26;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// A text style of the controls: size, weight, colour and optional line height.
ui::TextStyle ControlText(double size, int weight, ui::Color color,
                          std::optional<double> height = std::nullopt);

// The box of a flat theme's control: `fill` inside a 1 px `border`, corners of `radius`.
ui::BoxDecoration FlatBox(ui::Color fill, ui::Color border, double radius);

// What a dialog or a menu is drawn on: a box opaque in every theme (what lies below must not show
// through its text) with a shadow that lifts it off the page, and in a material theme that
// material's panel inside it (the leather's grain, rim and stitching).
ui::Color PopupFill(const AppPalette& p);
ui::BoxDecoration PopupBox(const AppPalette& p, double radius);
// The material's panel, or none without a material.
ui::DecorationRef PopupMaterial(const AppPalette& p, double radius);

}  // namespace lumitrove::app
