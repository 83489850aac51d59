#pragma once

#include <cairo.h>

#include <string>

#include "ui/toolkit/color.h"
#include "ui/toolkit/geometry.h"

namespace lumitrove::app {

// A country's flag drawn in vector form from its two-letter code into the whole area it is
// given. The drawings are simplified for badges of about 24 to 36 units, so a few details keep
// fixed sizes in logical pixels. Unknown codes get a neutral tricolour.
struct CountryFlagPainter {
  std::string countryCode;

  void paint(cairo_t* cr, ui::Size size) const;
  bool shouldRepaint(const CountryFlagPainter& old) const { return countryCode != old.countryCode; }
};

// The badge that frames a flag: its outer size, margin and corner radii for a badge size s.
struct CountryFlagBadgeGeometry {
  ui::Size box;        // 1.12 s by 0.72 s
  double margin;       // 0.045 s on every side
  double radius;       // 0.19 s, the outer corners
  double flag_radius;  // 0.105 s, the clip of the flag inside the margin

  static CountryFlagBadgeGeometry ForSize(double s);
  ui::Rect FlagRect() const { return {margin, margin, box.width - margin, box.height - margin}; }
};

// Paints the whole badge (chip fill, 1 px line border, clipped flag) at the origin.
void PaintCountryFlagBadge(cairo_t* cr, const std::string& country_code, double size,
                           ui::Color chip, ui::Color line);

}  // namespace lumitrove::app
