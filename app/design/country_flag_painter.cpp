#include "app/design/country_flag_painter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string_view>

#include "app/design/cairo_paint.h"

namespace lumitrove::app {
namespace {

using ui::Color;

constexpr Color kWhite(0xFFFFFFFF);
constexpr Color kBlack(0xFF000000);

void FillRect(cairo_t* cr, double x0, double y0, double x1, double y1, Color color) {
  paint::SetColor(cr, color);
  cairo_new_path(cr);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
}

void HorizontalStripes(cairo_t* cr, double w, double h, std::initializer_list<Color> colors) {
  const double band = h / colors.size();
  double top = 0;
  for (Color c : colors) {
    FillRect(cr, 0, top, w, top + band, c);
    top += band;
  }
}

void VerticalStripes(cairo_t* cr, double w, double h, std::initializer_list<Color> colors) {
  const double band = w / colors.size();
  double left = 0;
  for (Color c : colors) {
    FillRect(cr, left, 0, left + band, h, c);
    left += band;
  }
}

struct Band {
  Color color;
  double weight;
};

void WeightedBands(cairo_t* cr, double w, double h, std::initializer_list<Band> bands) {
  double total = 0;
  for (const Band& b : bands) total += b.weight;
  double top = 0;
  for (const Band& b : bands) {
    const double height = b.weight / total * h;
    FillRect(cr, 0, top, w, top + height, b.color);
    top += height;
  }
}

void NordicCross(cairo_t* cr, double w, double h, Color background, Color cross,
                 const Color* inner = nullptr) {
  FillRect(cr, 0, 0, w, h, background);
  FillRect(cr, 0.29 * w, 0, 0.47 * w, h, cross);
  FillRect(cr, 0, 0.38 * h, w, 0.62 * h, cross);
  if (inner) {
    FillRect(cr, 0.335 * w, 0, 0.425 * w, h, *inner);
    FillRect(cr, 0, 0.44 * h, w, 0.56 * h, *inner);
  }
}

void Disc(cairo_t* cr, double x, double y, double radius, Color color) {
  paint::SetColor(cr, color);
  cairo_new_path(cr);
  cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

// cairo has cubic curves only; a quadratic curve is the cubic with its controls at two thirds.
void QuadTo(cairo_t* cr, double cx, double cy, double x, double y) {
  double x0, y0;
  cairo_get_current_point(cr, &x0, &y0);
  cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                 y + 2.0 / 3 * (cy - y), x, y);
}

void Kazakhstan(cairo_t* cr, double w, double h) {
  const Color gold(0xFFFFD54A);
  FillRect(cr, 0, 0, w, h, Color(0xFF00AFCA));
  FillRect(cr, 3, 0, 5.2, h, gold);
  Disc(cr, 0.56 * w, 0.43 * h, 4.2, gold);
  paint::SetColor(cr, gold);
  cairo_new_path(cr);
  cairo_move_to(cr, 0.42 * w, 0.68 * h);
  QuadTo(cr, 0.56 * w, 0.52 * h, 0.7 * w, 0.68 * h);
  QuadTo(cr, 0.56 * w, 0.62 * h, 0.42 * w, 0.68 * h);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void Finland(cairo_t* cr, double w, double h) {
  FillRect(cr, 0, 0, w, h, kWhite);
  FillRect(cr, 0.28 * w, 0, 0.46 * w, h, Color(0xFF002F6C));
  FillRect(cr, 0, 0.39 * h, w, 0.59 * h, Color(0xFF002F6C));
}

void Czechia(cairo_t* cr, double w, double h) {
  FillRect(cr, 0, 0, w, h / 2, kWhite);
  FillRect(cr, 0, h / 2, w, h, Color(0xFFD7141A));
  paint::SetColor(cr, Color(0xFF11457E));
  cairo_new_path(cr);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, 0.56 * w, h / 2);
  cairo_line_to(cr, 0, h);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void UnitedStates(cairo_t* cr, double w, double h) {
  for (int i = 0; i < 7; ++i) {
    FillRect(cr, 0, i * h / 7, w, (i + 1) * h / 7, i % 2 == 0 ? Color(0xFFB22234) : kWhite);
  }
  FillRect(cr, 0, 0, 0.45 * w, 4 * h / 7, Color(0xFF3C3B6E));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) Disc(cr, 3.5 + 3 * j, 3.2 * (i + 1), 0.55, kWhite);
  }
}

void Switzerland(cairo_t* cr, double w, double h) {
  FillRect(cr, 0, 0, w, h, Color(0xFFFF0000));
  FillRect(cr, 0.26 * w, 0.405 * h, 0.74 * w, 0.595 * h, kWhite);
  FillRect(cr, 0.43 * w, 0.21 * h, 0.57 * w, 0.79 * h, kWhite);
}

void Japan(cairo_t* cr, double w, double h) {
  FillRect(cr, 0, 0, w, h, kWhite);
  Disc(cr, w / 2, h / 2, 0.27 * h, Color(0xFFBC002D));
}

void UnitedKingdom(cairo_t* cr, double w, double h) {
  const Color red(0xFFC8102E);
  FillRect(cr, 0, 0, w, h, Color(0xFF012169));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (const auto& [color, width] : {std::pair{kWhite, 0.18 * h}, std::pair{red, 0.09 * h}}) {
    paint::SetColor(cr, color);
    cairo_set_line_width(cr, width);
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, w, h);
    cairo_move_to(cr, w, 0);
    cairo_line_to(cr, 0, h);
    cairo_stroke(cr);
  }
  FillRect(cr, 0.41 * w, 0, 0.59 * w, h, kWhite);
  FillRect(cr, 0, 0.36 * h, w, 0.64 * h, kWhite);
  FillRect(cr, 0.455 * w, 0, 0.545 * w, h, red);
  FillRect(cr, 0, 0.43 * h, w, 0.57 * h, red);
}

std::string Upper(std::string_view code) {
  std::string out(code);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

void CountryFlagPainter::paint(cairo_t* cr, ui::Size size) const {
  const double w = size.width;
  const double h = size.height;
  if (w <= 0 || h <= 0) return;
  const std::string code = Upper(countryCode);
  cairo_save(cr);
  const Color blue_ru(0xFF0039A6);
  if (code == "RU") {
    HorizontalStripes(cr, w, h, {kWhite, blue_ru, Color(0xFFD52B1E)});
  } else if (code == "KZ") {
    Kazakhstan(cr, w, h);
  } else if (code == "NL") {
    HorizontalStripes(cr, w, h, {Color(0xFFAE1C28), kWhite, Color(0xFF21468B)});
  } else if (code == "FI") {
    Finland(cr, w, h);
  } else if (code == "CZ") {
    Czechia(cr, w, h);
  } else if (code == "US") {
    UnitedStates(cr, w, h);
  } else if (code == "DE") {
    HorizontalStripes(cr, w, h, {kBlack, Color(0xFFDD0000), Color(0xFFFFCE00)});
  } else if (code == "SE") {
    NordicCross(cr, w, h, Color(0xFF006AA7), Color(0xFFFECC02));
  } else if (code == "NO") {
    const Color inner(0xFF00205B);
    NordicCross(cr, w, h, Color(0xFFBA0C2F), kWhite, &inner);
  } else if (code == "DK") {
    NordicCross(cr, w, h, Color(0xFFC8102E), kWhite);
  } else if (code == "BG") {
    HorizontalStripes(cr, w, h, {kWhite, Color(0xFF00966E), Color(0xFFD62612)});
  } else if (code == "EE") {
    HorizontalStripes(cr, w, h, {Color(0xFF4891D9), kBlack, kWhite});
  } else if (code == "PL") {
    HorizontalStripes(cr, w, h, {kWhite, Color(0xFFDC143C)});
  } else if (code == "UA") {
    HorizontalStripes(cr, w, h, {Color(0xFF0057B7), Color(0xFFFFD700)});
  } else if (code == "AT") {
    HorizontalStripes(cr, w, h, {Color(0xFFED2939), kWhite, Color(0xFFED2939)});
  } else if (code == "ES") {
    WeightedBands(cr, w, h,
                  {{Color(0xFFAA151B), 1}, {Color(0xFFF1BF00), 2}, {Color(0xFFAA151B), 1}});
  } else if (code == "FR") {
    VerticalStripes(cr, w, h, {Color(0xFF0055A4), kWhite, Color(0xFFEF4135)});
  } else if (code == "IT") {
    VerticalStripes(cr, w, h, {Color(0xFF009246), kWhite, Color(0xFFCE2B37)});
  } else if (code == "BE") {
    VerticalStripes(cr, w, h, {kBlack, Color(0xFFFFD90C), Color(0xFFEF3340)});
  } else if (code == "RO") {
    VerticalStripes(cr, w, h, {Color(0xFF002B7F), Color(0xFFFCD116), Color(0xFFCE1126)});
  } else if (code == "IE") {
    VerticalStripes(cr, w, h, {Color(0xFF169B62), kWhite, Color(0xFFFF883E)});
  } else if (code == "LT") {
    HorizontalStripes(cr, w, h, {Color(0xFFFDB913), Color(0xFF006A44), Color(0xFFC1272D)});
  } else if (code == "LV") {
    WeightedBands(cr, w, h, {{Color(0xFF9E3039), 2}, {kWhite, 1}, {Color(0xFF9E3039), 2}});
  } else if (code == "CH") {
    Switzerland(cr, w, h);
  } else if (code == "JP") {
    Japan(cr, w, h);
  } else if (code == "GB" || code == "UK") {
    UnitedKingdom(cr, w, h);
  } else {
    HorizontalStripes(cr, w, h, {Color(0xFF087F75), kWhite, Color(0xFF7657DC)});
  }
  cairo_restore(cr);
}

CountryFlagBadgeGeometry CountryFlagBadgeGeometry::ForSize(double s) {
  return {{1.12 * s, 0.72 * s}, 0.045 * s, 0.19 * s, 0.105 * s};
}

void PaintCountryFlagBadge(cairo_t* cr, const std::string& country_code, double size, Color chip,
                           Color line) {
  const CountryFlagBadgeGeometry g = CountryFlagBadgeGeometry::ForSize(size);
  const ui::Rect box{0, 0, g.box.width, g.box.height};
  cairo_save(cr);
  cairo_new_path(cr);
  paint::RoundedRect(cr, box, g.radius);
  paint::SetColor(cr, chip);
  cairo_fill(cr);
  cairo_new_path(cr);
  paint::RoundedRect(cr, box.Inflate(-0.5), g.radius - 0.5);
  paint::SetColor(cr, line);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const ui::Rect flag = g.FlagRect();
  cairo_new_path(cr);
  paint::RoundedRect(cr, flag, g.flag_radius);
  cairo_clip(cr);
  cairo_translate(cr, flag.left, flag.top);
  CountryFlagPainter{country_code}.paint(cr, flag.size());
  cairo_restore(cr);
}

}  // namespace lumitrove::app
