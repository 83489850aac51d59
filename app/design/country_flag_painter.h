#pragma once

#include <string>

#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/effects.h"

namespace lumitrove::app {

// A country's flag drawn in vector form from its two-letter code into the whole area it is
// given. The drawings are simplified for badges of about 24 to 36 units, so a few details keep
// fixed sizes in logical pixels. Unknown codes get a neutral tricolour.
class CountryFlagPainter : public ui::CustomPainter {
 public:
  explicit CountryFlagPainter(std::string country_code) : country_code(std::move(country_code)) {}

  std::string country_code;

  void Paint(ui::Canvas& canvas, ui::Size size) const override;
  bool ShouldRepaint(const ui::CustomPainter& old) const override;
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

}  // namespace lumitrove::app
