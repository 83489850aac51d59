#pragma once

// Where the tree's keyed widgets and texts were laid out, as plain text, for tools that drive
// the real window from outside and cannot see the tree (end-to-end checks, the demo). One line
// per widget, in the window's logical pixels:
//   key<TAB>value<TAB>left top width height
//   text<TAB>value<TAB>left top width height
// Tabs, line breaks and backslashes in values are written as \t, \n and \\.
// Only what the window shows is reported: nothing of a hidden tab or of a page under an opaque
// page, and a key only while a tap at its middle reaches it (not while a page or a layer lies
// over it, as a page on its way out does).

#include <string>

#include "ui/toolkit/framework.h"
#include "ui/toolkit/geometry.h"

namespace lumitrove::ui {

// Set to a file path, the window rewrites that file (whole, by renaming) after every frame.
inline constexpr const char* kLayoutReportVariable = "LUMITROVE_UI_LAYOUT_REPORT";

// `origin` is where the tree's surface sits in the window.
std::string LayoutReport(Element& root, Offset origin = {});

}  // namespace lumitrove::ui
