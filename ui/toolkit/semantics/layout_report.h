#pragma once

// Where the tree's keyed widgets and texts were laid out, as plain text, for tools that drive
// the real window from outside and cannot see the tree (end-to-end checks, the demo) and for
// the contrast check of the pictures. One line per widget, in the window's logical pixels:
//   key<TAB>value<TAB>left top width height
//   text<TAB>value<TAB>left top width height<TAB>style
// Tabs, line breaks and backslashes in values are written as \t, \n and \\. A text's style is
// words split by spaces: color=AARRGGBB (its first run's), size= (times the text scale),
// weight=, opacity= (of the faded groups it is in), ink= (the area its glyphs fill within its
// box, in square logical pixels; not for typed text), then, when they hold, `icon` (a glyph of the
// icon font), `inactive` (in a disabled button or field) and `under-barrier` (a dialog, sheet or
// menu of a later navigator layer takes the taps at its middle). A text field's typed text is a
// text line too.
// Only what the window shows is reported: nothing of a hidden tab or of a page under an opaque
// page, and a key only while a tap at its middle reaches it (not while a page or a layer lies
// over it, as a page on its way out does).

#include <string>

#include "ui/toolkit/painting/geometry.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

// Set to a file path, the window rewrites that file (whole, by renaming) after every frame.
inline constexpr const char* kLayoutReportVariable = "LUMITROVE_UI_LAYOUT_REPORT";

// `origin` is where the tree's surface sits in the window.
std::string LayoutReport(Element& root, Offset origin = {});

}  // namespace lumitrove::ui
