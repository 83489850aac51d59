#include "app/design/assets/app_icon.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "app/design/power_ring_geometry.h"
#include "ui/toolkit/painting/png_encode.h"

namespace lumitrove::assets {
namespace {

constexpr double kPi = std::numbers::pi;

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba FromArgb(uint32_t argb, double opacity = 1) {
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
          ((argb >> 24) & 0xFF) / 255.0 * opacity};
}

// The default accent theme's colours: the ring lit as when protection is on.
constexpr Rgba kAccent = FromArgb(0xFF087F75);
constexpr Rgba kSecondary = FromArgb(0xFF4C79FF);
constexpr Rgba kTertiary = FromArgb(0xFF7657DC);
constexpr Rgba kPageTop = FromArgb(0xFF07111A);
constexpr Rgba kPageBottom = FromArgb(0xFF13071F);
constexpr Rgba kTrack = FromArgb(0xFF111923);

void SetSource(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

Rgba Lerp(Rgba a, Rgba b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// The ring's sweep of colours, as the power control's painter lays it from the top of the
// ring clockwise: accent, secondary, tertiary, secondary, accent.
Rgba SweepColour(double angle) {
  static constexpr std::array<Rgba, 5> kStops = {kAccent, kSecondary, kTertiary, kSecondary,
                                                 kAccent};
  double t = std::fmod(angle + kPi / 2, 2 * kPi);
  if (t < 0) t += 2 * kPi;
  const double at = t / (2 * kPi) * (kStops.size() - 1);
  const auto i = std::min(static_cast<std::size_t>(at), kStops.size() - 2);
  return Lerp(kStops[i], kStops[i + 1], at - static_cast<double>(i));
}

// A rounded square that fills most of the icon, as the desktop's icon grids expect.
void Plate(cairo_t* cr, double s) {
  const double inset = 0.04 * s;
  const double r = 0.22 * s;
  const double x0 = inset, y0 = inset, x1 = s - inset, y1 = s - inset;
  cairo_new_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -kPi / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, kPi / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, kPi / 2, kPi);
  cairo_arc(cr, x0 + r, y0 + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
  cairo_pattern_t* page = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgba(page, 0, kPageTop.r, kPageTop.g, kPageTop.b, 1);
  cairo_pattern_add_color_stop_rgba(page, 1, kPageBottom.r, kPageBottom.g, kPageBottom.b, 1);
  cairo_set_source(cr, page);
  cairo_fill(cr);
  cairo_pattern_destroy(page);
}

void Circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

}  // namespace

void DrawAppMark(cairo_t* cr, double s) {
  Plate(cr, s);
  // The ring of the power control, sized to the plate: m is the painter's box.
  const double m = 0.92 * s;
  const double c = s / 2;
  const double g = 0.355 * m;
  const double o = 0.435 * m;
  // Small icons keep only what stays visible at their size: the track, the lit arcs and the
  // glyph; the fine rings and dots join in from 48 pixels on.
  const bool detailed = s >= 48;
  const double hair = std::max(1.0, s / 256);

  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Circle(cr, c, c, g);
  SetSource(cr, {0, 0, 0, 0.28});
  cairo_set_line_width(cr, 0.084 * m);
  cairo_stroke(cr);
  Circle(cr, c, c, g);
  SetSource(cr, {kTrack.r, kTrack.g, kTrack.b, 0.92});
  cairo_set_line_width(cr, 0.064 * m);
  cairo_stroke(cr);

  // Each lit arc in short pieces of one colour each, so that the sweep survives in the SVG
  // as plain strokes; butt-ended inside, round at the arc's two ends.
  cairo_set_line_width(cr, 0.052 * m);
  for (const app::RingArc& arc : app::kPowerRingArcs) {
    const int pieces = std::max(4, static_cast<int>(arc.sweep / (kPi / 36)));
    for (int i = 0; i < pieces; ++i) {
      const double a0 = arc.start + arc.sweep * i / pieces;
      const double a1 = arc.start + arc.sweep * (i + 1) / pieces;
      cairo_set_line_cap(cr,
                         i == 0 || i == pieces - 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
      cairo_new_path(cr);
      // A sliver of overlap keeps the pieces from showing seams once anti-aliased.
      cairo_arc(cr, c, c, g, a0 - (i == 0 ? 0 : 0.004), a1 + (i == pieces - 1 ? 0 : 0.004));
      SetSource(cr, SweepColour((a0 + a1) / 2));
      cairo_stroke(cr);
    }
  }

  if (detailed) {
    cairo_set_line_width(cr, hair * 1.1);
    for (double r : {g - 0.047 * m, g + 0.047 * m}) {
      Circle(cr, c, c, r);
      SetSource(cr, {1, 1, 1, 0.22});
      cairo_stroke(cr);
    }
    Circle(cr, c, c, o);
    SetSource(cr, {kAccent.r, kAccent.g, kAccent.b, 0.3});
    cairo_set_line_width(cr, hair);
    cairo_stroke(cr);
    for (double angle : app::kPowerRingDotAngles) {
      const double x = c + o * std::cos(angle);
      const double y = c + o * std::sin(angle);
      Circle(cr, x, y, 0.017 * m);
      SetSource(cr, {kAccent.r, kAccent.g, kAccent.b, 0.34});
      cairo_fill(cr);
      Circle(cr, x, y, 0.009 * m);
      SetSource(cr, {1, 1, 1, 0.9});
      cairo_fill(cr);
    }
    Circle(cr, c, c, 0.235 * m);
    SetSource(cr, {kSecondary.r, kSecondary.g, kSecondary.b, 0.5});
    cairo_set_line_width(cr, hair);
    cairo_stroke(cr);
  }

  // The power glyph in the ring's middle: an open circle and its bar.
  const double glyph = 0.13 * m;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, std::max(0.032 * m, 1.5));
  SetSource(cr, {1, 1, 1, 0.96});
  cairo_new_path(cr);
  cairo_arc(cr, c, c + 0.012 * m, glyph, -kPi / 2 + 0.75, 3 * kPi / 2 - 0.75);
  cairo_stroke(cr);
  cairo_new_path(cr);
  cairo_move_to(cr, c, c - glyph - 0.03 * m);
  cairo_line_to(cr, c, c - 0.01 * m);
  cairo_stroke(cr);
}

bool WriteAppIcons(const std::string& theme_dir, const std::string& icon_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int size : kAppIconSizes) {
    const std::string edge = std::to_string(size);
    const fs::path dir = fs::path(theme_dir) / (edge + "x" + edge) / "apps";
    fs::create_directories(dir, ec);
    if (ec) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    DrawAppMark(cr, size);
    cairo_destroy(cr);
    // Installed files: small rather than quick to write.
    const bool written = ui::WriteSurfacePng(surface, dir / (icon_name + ".png"),
                                             {.compression_level = 9, .filter = PNG_ALL_FILTERS});
    cairo_surface_destroy(surface);
    if (!written) return false;
  }
  const fs::path dir = fs::path(theme_dir) / "scalable" / "apps";
  fs::create_directories(dir, ec);
  if (ec) return false;
  constexpr double kSvgSize = 256;
  cairo_surface_t* svg =
      cairo_svg_surface_create((dir / (icon_name + ".svg")).c_str(), kSvgSize, kSvgSize);
  cairo_svg_surface_set_document_unit(svg, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(svg);
  DrawAppMark(cr, kSvgSize);
  cairo_destroy(cr);
  cairo_surface_finish(svg);
  const bool written = cairo_surface_status(svg) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(svg);
  return written;
}

}  // namespace lumitrove::assets
