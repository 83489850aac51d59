#pragma once

#include <cairo.h>

#include <string>

// The application's icon: the power control's ring lit in the default accent theme with the
// power glyph inside, on a rounded plate of the theme's dark page. The ring's arcs and dots are
// the painter's own constants, so the icon stays the mark the window shows.
namespace lumitrove::assets {

// The sizes of the hicolor theme's fixed-size application icons.
inline constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Draws the icon into the square (0, 0, size, size) of `cr`.
void DrawAppMark(cairo_t* cr, double size);

// Writes <theme_dir>/<n>x<n>/apps/<icon_name>.png for every size and
// <theme_dir>/scalable/apps/<icon_name>.svg. False when a file cannot be written.
bool WriteAppIcons(const std::string& theme_dir, const std::string& icon_name);

}  // namespace lumitrove::assets
