/*
 * Paints a country's flag as a stack of filled shapes chosen by its code. Paint upper-cases the
 * code, picks one branch of an if chain and hands the canvas and the area's size to a helper.
 * Helpers share no state: each works out its coordinates from width and height and paints later
 * shapes over earlier ones, so the order of calls decides what stays visible. ShouldRepaint
 * compares stored codes, and ForSize scales the badge that frames the flag.
 */
#include "app/design/country_flag_painter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string_view>

namespace lumitrove::app {
namespace {

using ui::Canvas;
using ui::Color;
using ui::kBlack;
using ui::kWhite;

void FillRect(Canvas& canvas, double x0, double y0, double x1, double y1, Color color) {
  canvas.DrawRect({x0, y0, x1, y1}, Fill(color));
}

// Each stripe ends at the same computed value where the next begins, so rounding opens no gap
// between them. Three colours on a height of 20 give bands of about 6.67.
void HorizontalStripes(Canvas& canvas, double w, double h, std::initializer_list<Color> colors) {
  const double band = h / colors.size();
  double top = 0;
  for (Color c : colors) {
    FillRect(canvas, 0, top, w, top + band, c);
    top += band;
  }
}

// The same running edge as in HorizontalStripes, moved along x: three colours on a width of 30
// start at 0, 10 and 20.
void VerticalStripes(Canvas& canvas, double w, double h, std::initializer_list<Color> colors) {
  const double band = w / colors.size();
  double left = 0;
  for (Color c : colors) {
    FillRect(canvas, left, 0, left + band, h, c);
    left += band;
  }
}

// The weight is a relative share, so only the ratios within one list matter.
struct Band {
  Color color;
  double weight;
};

// The first pass sums the weights so that the second can turn each into a part of h: 1, 2, 1 on a
// height of 20 gives 5, 10 and 5. The sum must be above zero because it is the divisor.
void WeightedBands(Canvas& canvas, double w, double h, std::initializer_list<Band> bands) {
  double total = 0;
  for (const Band& b : bands) total += b.weight;
  double top = 0;
  for (const Band& b : bands) {
    const double height = b.weight / total * h;
    FillRect(canvas, 0, top, w, top + height, b.color);
    top += height;
  }
}

// The upright bar is centred at 0.38 w, left of the middle, and the level bar at 0.5 h. An inner
// cross shares those centres and leaves 0.045 w and 0.06 h of the outer colour showing on each
// side. It has to come after both outer bars, or they would cover it. A null inner gives a
// two-colour flag.
void NordicCross(Canvas& canvas, double w, double h, Color background, Color cross,
                 const Color* inner = nullptr) {
  FillRect(canvas, 0, 0, w, h, background);
  FillRect(canvas, 0.29 * w, 0, 0.47 * w, h, cross);
  FillRect(canvas, 0, 0.38 * h, w, 0.62 * h, cross);
  if (inner) {
    FillRect(canvas, 0.335 * w, 0, 0.425 * w, h, *inner);
    FillRect(canvas, 0, 0.44 * h, w, 0.56 * h, *inner);
  }
}

void Kazakhstan(Canvas& canvas, double w, double h) {
  const Color gold(0xFFFFD54A);
  FillRect(canvas, 0, 0, w, h, Color(0xFF00AFCA));
  FillRect(canvas, 3, 0, 5.2, h, gold);
  canvas.DrawCircle({0.56 * w, 0.43 * h}, 4.2, Fill(gold));
  ui::Path lens;
  // A quadratic curve passes halfway between its chord and its control point, so the control
  // heights 0.52 h and 0.62 h lie beyond the edges that are drawn. Both curves share their end
  // points, which closes the shape to a tip at each side.
  lens.MoveTo({0.42 * w, 0.68 * h})
      .QuadraticTo({0.56 * w, 0.52 * h}, {0.7 * w, 0.68 * h})
      .QuadraticTo({0.56 * w, 0.62 * h}, {0.42 * w, 0.68 * h})
      .Close();
  canvas.DrawPath(lens, Fill(gold));
}

// Has its own bar positions, slightly different from those in NordicCross, so changing that helper
// does not move this cross.
void Finland(Canvas& canvas, double w, double h) {
  FillRect(canvas, 0, 0, w, h, kWhite);
  FillRect(canvas, 0.28 * w, 0, 0.46 * w, h, Color(0xFF002F6C));
  FillRect(canvas, 0, 0.39 * h, w, 0.59 * h, Color(0xFF002F6C));
}

void Czechia(Canvas& canvas, double w, double h) {
  FillRect(canvas, 0, 0, w, h / 2, kWhite);
  FillRect(canvas, 0, h / 2, w, h, Color(0xFFD7141A));
  ui::Path wedge;
  // The wedge lies over both halves and so is drawn last. Its tip sits on the line between them,
  // at (16.8, 10) on a 30 by 20 area.
  wedge.MoveTo({0, 0}).LineTo({0.56 * w, h / 2}).LineTo({0, h}).Close();
  canvas.DrawPath(wedge, Fill(Color(0xFF11457E)));
}

void UnitedStates(Canvas& canvas, double w, double h) {
  // Even stripes are red, so the first and the seventh both are. The product i * h is already a
  // double, so dividing by 7 drops no fraction.
  for (int i = 0; i < 7; ++i) {
    FillRect(canvas, 0, i * h / 7, w, (i + 1) * h / 7, i % 2 == 0 ? Color(0xFFB22234) : kWhite);
  }
  // Four sevenths of the height puts the lower edge exactly on a stripe boundary.
  FillRect(canvas, 0, 0, 0.45 * w, 4 * h / 7, Color(0xFF3C3B6E));
  for (int i = 0; i < 3; ++i) {
    // Centres run from x 3.5 to 12.5 and y 3.2 to 9.6, whatever the size. On a 30 by 20 area they
    // fit the blue field of 13.5 by about 11.4.
    for (int j = 0; j < 4; ++j) canvas.DrawCircle({3.5 + 3 * j, 3.2 * (i + 1)}, 0.55, Fill(kWhite));
  }
}

// Both bars are centred at half the width and height. Their fractions are taken from each side
// separately, so the arms measure 14.4 by 3.8 and 4.2 by 11.6 on a 30 by 20 area.
void Switzerland(Canvas& canvas, double w, double h) {
  FillRect(canvas, 0, 0, w, h, Color(0xFFFF0000));
  FillRect(canvas, 0.26 * w, 0.405 * h, 0.74 * w, 0.595 * h, kWhite);
  FillRect(canvas, 0.43 * w, 0.21 * h, 0.57 * w, 0.79 * h, kWhite);
}

// The radius depends on the height alone, so the disc stays round at any aspect ratio.
void Japan(Canvas& canvas, double w, double h) {
  FillRect(canvas, 0, 0, w, h, kWhite);
  canvas.DrawCircle({w / 2, h / 2}, 0.27 * h, Fill(Color(0xFFBC002D)));
}

void UnitedKingdom(Canvas& canvas, double w, double h) {
  const Color red(0xFFC8102E);
  FillRect(canvas, 0, 0, w, h, Color(0xFF012169));
  // White comes first and the narrower red second on the same lines, leaving a white edge; in the
  // reverse order white would hide the red. At a height of 20 the strokes are 3.6 and 1.8 wide.
  for (const auto& [color, width] : {std::pair{kWhite, 0.18 * h}, std::pair{red, 0.09 * h}}) {
    ui::Paint stroke = Fill(color);
    stroke.style = ui::PaintStyle::kStroke;
    stroke.stroke_width = width;
    stroke.cap = ui::StrokeCap::kButt;
    canvas.DrawLine({0, 0}, {w, h}, stroke);
    canvas.DrawLine({w, 0}, {0, h}, stroke);
  }
  // Both white bars come before both red ones. A white bar painted after a red one would cut
  // through it where they cross.
  FillRect(canvas, 0.41 * w, 0, 0.59 * w, h, kWhite);
  FillRect(canvas, 0, 0.36 * h, w, 0.64 * h, kWhite);
  FillRect(canvas, 0.455 * w, 0, 0.545 * w, h, red);
  FillRect(canvas, 0, 0.43 * h, w, 0.57 * h, red);
}

// The cast matters for bytes above 0x7F: where char is signed they are negative, and std::toupper
// is undefined for negative values other than EOF.
std::string Upper(std::string_view code) {
  std::string out(code);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

void CountryFlagPainter::Paint(ui::Canvas& canvas, ui::Size size) const {
  const double w = size.width;
  const double h = size.height;
  // Returns before Save, so an empty area leaves nothing to restore.
  if (w <= 0 || h <= 0) return;
  const std::string code = Upper(country_code);
  // Every branch below runs on to the Restore at the end; a new branch that returned early would
  // leave the saved state on the canvas.
  canvas.Save();
  const Color blue_ru(0xFF0039A6);
  if (code == "RU") {
    HorizontalStripes(canvas, w, h, {kWhite, blue_ru, Color(0xFFD52B1E)});
  } else if (code == "KZ") {
    Kazakhstan(canvas, w, h);
  } else if (code == "NL") {
    HorizontalStripes(canvas, w, h, {Color(0xFFAE1C28), kWhite, Color(0xFF21468B)});
  } else if (code == "FI") {
    Finland(canvas, w, h);
  } else if (code == "CZ") {
    Czechia(canvas, w, h);
  } else if (code == "US") {
    UnitedStates(canvas, w, h);
  } else if (code == "DE") {
    HorizontalStripes(canvas, w, h, {kBlack, Color(0xFFDD0000), Color(0xFFFFCE00)});
  } else if (code == "SE") {
    NordicCross(canvas, w, h, Color(0xFF006AA7), Color(0xFFFECC02));
  } else if (code == "NO") {
    const Color inner(0xFF00205B);
    NordicCross(canvas, w, h, Color(0xFFBA0C2F), kWhite, &inner);
  } else if (code == "DK") {
    NordicCross(canvas, w, h, Color(0xFFC8102E), kWhite);
  } else if (code == "BG") {
    HorizontalStripes(canvas, w, h, {kWhite, Color(0xFF00966E), Color(0xFFD62612)});
  } else if (code == "EE") {
    HorizontalStripes(canvas, w, h, {Color(0xFF4891D9), kBlack, kWhite});
  } else if (code == "PL") {
    HorizontalStripes(canvas, w, h, {kWhite, Color(0xFFDC143C)});
  } else if (code == "UA") {
    HorizontalStripes(canvas, w, h, {Color(0xFF0057B7), Color(0xFFFFD700)});
  } else if (code == "AT") {
    HorizontalStripes(canvas, w, h, {Color(0xFFED2939), kWhite, Color(0xFFED2939)});
  } else if (code == "ES") {
    WeightedBands(canvas, w, h,
                  {{Color(0xFFAA151B), 1}, {Color(0xFFF1BF00), 2}, {Color(0xFFAA151B), 1}});
  } else if (code == "FR") {
    VerticalStripes(canvas, w, h, {Color(0xFF0055A4), kWhite, Color(0xFFEF4135)});
  } else if (code == "IT") {
    VerticalStripes(canvas, w, h, {Color(0xFF009246), kWhite, Color(0xFFCE2B37)});
  } else if (code == "BE") {
    VerticalStripes(canvas, w, h, {kBlack, Color(0xFFFFD90C), Color(0xFFEF3340)});
  } else if (code == "RO") {
    VerticalStripes(canvas, w, h, {Color(0xFF002B7F), Color(0xFFFCD116), Color(0xFFCE1126)});
  } else if (code == "IE") {
    VerticalStripes(canvas, w, h, {Color(0xFF169B62), kWhite, Color(0xFFFF883E)});
  } else if (code == "LT") {
    HorizontalStripes(canvas, w, h, {Color(0xFFFDB913), Color(0xFF006A44), Color(0xFFC1272D)});
  } else if (code == "LV") {
    WeightedBands(canvas, w, h, {{Color(0xFF9E3039), 2}, {kWhite, 1}, {Color(0xFF9E3039), 2}});
  } else if (code == "CH") {
    Switzerland(canvas, w, h);
  } else if (code == "JP") {
    Japan(canvas, w, h);
  } else if (code == "GB" || code == "UK") {
    UnitedKingdom(canvas, w, h);
  } else {
    // Codes are compared whole, so an empty code or a longer one such as RUS ends here too.
    HorizontalStripes(canvas, w, h, {Color(0xFF087F75), kWhite, Color(0xFF7657DC)});
  }
  canvas.Restore();
}

// The cast yields null for another kind of painter, which forces a repaint. Codes are compared as
// stored, so going from de to DE repaints the same picture.
bool CountryFlagPainter::ShouldRepaint(const ui::CustomPainter& old) const {
  const auto* previous = dynamic_cast<const CountryFlagPainter*>(&old);
  return previous == nullptr || previous->country_code != country_code;
}

// The values are matched to the fields by position, so their order must follow the struct. A size
// of 36 gives a box of 40.32 by 25.92, a margin of 1.62 and radii of 6.84 and 3.78.
CountryFlagBadgeGeometry CountryFlagBadgeGeometry::ForSize(double s) {
  return {{1.12 * s, 0.72 * s}, 0.045 * s, 0.19 * s, 0.105 * s};
}

}  // namespace lumitrove::app
