// Illustrations of the flat themes: the import screen's night-sky globe with its shield, and
// the two overlays of the home screen's route cards (a dotted map and a globe with a route).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/design/assets/asset_catalog.h"

namespace lumitrove::assets {
namespace {

constexpr double kPi = std::numbers::pi;

void SetRgba(cairo_t* cr, uint32_t rgb, double alpha) {
  const Rgb c = Hex(rgb);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void FillDisc(cairo_t* cr, double x, double y, double radius, uint32_t rgb, double alpha) {
  cairo_arc(cr, x, y, radius, 0, 2 * kPi);
  SetRgba(cr, rgb, alpha);
  cairo_fill(cr);
}

// Meridians and parallels of a globe of radius r at (cx, cy), tilted towards the viewer.
void GlobeLines(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  for (int i = 1; i < 6; ++i) {
    const double lat = -kPi / 2 + i * kPi / 6;
    const double y = cy + r * std::sin(lat) * 0.92;
    const double half = r * std::cos(lat);
    cairo_save(cr);
    cairo_translate(cr, cx, y);
    cairo_scale(cr, half, half * 0.22);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
  }
  for (int i = 0; i < 6; ++i) {
    const double k = std::cos(i * kPi / 6);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, std::max(0.02, std::abs(k)) * r, r);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
  }
}

// Deep night sky with a teal-violet aurora haze and a few stars.
void DrawNightSky(Image& img) {
  const int w = img.width(), h = img.height();
  // The aurora haze is soft: worked out on a coarse grid and interpolated, unlike the stars
  // and the line art, which keep every pixel.
  Field haze_field;
  {
    const DetailScope coarse(8);
    haze_field = Field(w, h);
    for (int y = 0; y < h; y += PixelStep()) {
      for (int x = 0; x < w; x += PixelStep()) {
        const float v = static_cast<float>(y) / h, u = static_cast<float>(x) / w;
        haze_field.at(x, y) = Smoothstep(0.1f, 0.7f, Fbm(u * 2.2f, v * 3.2f, 4, 101) + 0.5f - v);
      }
    }
  }
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float v = static_cast<float>(y) / h, u = static_cast<float>(x) / w;
      Rgb c = Mix(Hex(0x0B1730), Hex(0x050914), v);
      const float haze = haze_field.Sample(x, y);
      c = Screen(c, Scale(Mix(Hex(0x087F75), Hex(0x7657DC), u), 0.32f * haze));
      const float star = HashUnit(x, y, 103);
      if (star > 0.9993f) c = Screen(c, Scale(Hex(0xDCE8FF), (star - 0.9993f) / 0.0007f));
      img.Blend(x, y, c, 1);
    }
  }
}

// A dark sphere with glowing lines in a glow of its own.
void DrawGlobe(cairo_t* cr, double cx, double cy, double r) {
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, r * 0.2, cx, cy, r * 1.5);
  cairo_pattern_add_color_stop_rgba(glow, 0, 0.18, 0.47, 1, 0.35);
  cairo_pattern_add_color_stop_rgba(glow, 1, 0.03, 0.5, 0.46, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
  cairo_pattern_t* sphere =
      cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.4, r * 0.1, cx, cy, r);
  cairo_pattern_add_color_stop_rgba(sphere, 0, 0.1, 0.22, 0.38, 1);
  cairo_pattern_add_color_stop_rgba(sphere, 1, 0.02, 0.06, 0.13, 1);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_set_source(cr, sphere);
  cairo_fill(cr);
  cairo_pattern_destroy(sphere);
  GlobeLines(cr, cx, cy, r);
  cairo_set_line_width(cr, 7);
  SetRgba(cr, 0x4C79FF, 0.16);
  cairo_stroke_preserve(cr);
  cairo_set_line_width(cr, 2);
  SetRgba(cr, 0x7FE3D6, 0.55);
  cairo_stroke(cr);
}

// Dashed routes between glowing nodes around the globe.
void DrawRoutes(cairo_t* cr, double cx, double cy, double r) {
  const double nodes[][2] = {
      {-0.62, -0.35}, {0.2, -0.75}, {0.78, -0.1}, {0.45, 0.62}, {-0.5, 0.55}};
  for (int i = 0; i < 5; ++i) {
    const double* a = nodes[i];
    const double* b = nodes[(i + 2) % 5];
    cairo_move_to(cr, cx + a[0] * r, cy + a[1] * r);
    cairo_curve_to(cr, cx + a[0] * r * 1.5, cy + a[1] * r * 1.6, cx + b[0] * r * 1.5,
                   cy + b[1] * r * 1.6, cx + b[0] * r, cy + b[1] * r);
    const double dash[] = {14, 10};
    cairo_set_dash(cr, dash, 2, i * 5);
    cairo_set_line_width(cr, 3);
    SetRgba(cr, i % 2 ? 0x7657DC : 0x1FC7B4, 0.7);
    cairo_stroke(cr);
  }
  cairo_set_dash(cr, nullptr, 0, 0);
  for (const auto& n : nodes) {
    cairo_pattern_t* dot = cairo_pattern_create_radial(cx + n[0] * r, cy + n[1] * r, 0,
                                                       cx + n[0] * r, cy + n[1] * r, 26);
    cairo_pattern_add_color_stop_rgba(dot, 0, 0.85, 1, 0.97, 1);
    cairo_pattern_add_color_stop_rgba(dot, 0.25, 0.3, 0.85, 0.8, 0.8);
    cairo_pattern_add_color_stop_rgba(dot, 1, 0.1, 0.5, 0.9, 0);
    cairo_set_source(cr, dot);
    cairo_arc(cr, cx + n[0] * r, cy + n[1] * r, 26, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(dot);
  }
}

// A shield with a check mark, centred on (sx, sy) and sw by sh: the protected connection.
void DrawShield(cairo_t* cr, double sx, double sy, double sw, double sh) {
  cairo_new_path(cr);
  cairo_move_to(cr, sx, sy - sh * 0.55);
  cairo_curve_to(cr, sx + sw * 0.3, sy - sh * 0.42, sx + sw * 0.45, sy - sh * 0.45, sx + sw * 0.5,
                 sy - sh * 0.47);
  cairo_curve_to(cr, sx + sw * 0.52, sy + sh * 0.05, sx + sw * 0.35, sy + sh * 0.3, sx,
                 sy + sh * 0.5);
  cairo_curve_to(cr, sx - sw * 0.35, sy + sh * 0.3, sx - sw * 0.52, sy + sh * 0.05, sx - sw * 0.5,
                 sy - sh * 0.47);
  cairo_curve_to(cr, sx - sw * 0.45, sy - sh * 0.45, sx - sw * 0.3, sy - sh * 0.42, sx,
                 sy - sh * 0.55);
  cairo_close_path(cr);
  cairo_pattern_t* fill =
      cairo_pattern_create_linear(sx - sw / 2, sy - sh / 2, sx + sw / 2, sy + sh / 2);
  cairo_pattern_add_color_stop_rgba(fill, 0, 0.03, 0.5, 0.46, 0.92);
  cairo_pattern_add_color_stop_rgba(fill, 0.55, 0.3, 0.47, 1, 0.92);
  cairo_pattern_add_color_stop_rgba(fill, 1, 0.46, 0.34, 0.86, 0.92);
  cairo_set_source(cr, fill);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  cairo_set_line_width(cr, 5);
  SetRgba(cr, 0xDFF5EF, 0.85);
  cairo_stroke(cr);
  cairo_move_to(cr, sx - sw * 0.2, sy);
  cairo_line_to(cr, sx - sw * 0.04, sy + sh * 0.15);
  cairo_line_to(cr, sx + sw * 0.24, sy - sh * 0.16);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, sw * 0.09);
  SetRgba(cr, 0xFFFFFF, 0.95);
  cairo_stroke(cr);
}

// The import screen's night sky: a globe wrapped in routes behind a shield.
void DrawImportNight(Image& img) {
  DrawNightSky(img);
  const double cx = img.width() * 0.5, cy = img.height() * 0.47, r = img.width() * 0.3;
  img.PaintCairo([&](cairo_t* cr) {
    DrawGlobe(cr, cx, cy, r);
    DrawRoutes(cr, cx, cy, r);
    DrawShield(cr, cx, cy + r * 0.08, r * 0.62, r * 0.76);
  });
}

// A dotted world map: dots on a grid wherever a few drifting land masses lie. The location
// card lays it under its label and value along the upper left: the dots fade there and the
// two pins stand to the lower right, so the text lies on a quiet ground.
void DrawMapOverlay(Image& img) {
  const int w = img.width(), h = img.height();
  struct Mass {
    double x, y, rx, ry;
  };
  constexpr Mass kMasses[] = {{0.2, 0.3, 0.14, 0.16}, {0.27, 0.68, 0.07, 0.16},
                              {0.5, 0.28, 0.08, 0.1}, {0.53, 0.58, 0.08, 0.17},
                              {0.7, 0.3, 0.17, 0.14}, {0.82, 0.72, 0.07, 0.07}};
  auto smooth = [](double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
  };
  // 1 behind the card's texts, 0 clear of them.
  auto behind_text = [&](double u, double v) {
    return smooth((0.86 - u) / 0.12) * smooth((v - 0.06) / 0.06) * smooth((0.64 - v) / 0.06);
  };
  img.PaintCairo([&](cairo_t* cr) {
    constexpr double kStep = 16;
    for (double y = kStep / 2; y < h; y += kStep) {
      for (double x = kStep / 2; x < w; x += kStep) {
        float land = -1;
        for (const Mass& m : kMasses) {
          const double dx = (x / w - m.x) / m.rx, dy = (y / h - m.y) / m.ry;
          land = std::max(land, static_cast<float>(1 - std::sqrt(dx * dx + dy * dy)));
        }
        land += 0.35f * Fbm(x / 140.f, y / 140.f, 3, 111);
        if (land <= 0) continue;
        const double quiet = 1 - 0.75 * behind_text(x / w, y / h);
        FillDisc(cr, x, y, 3.6, 0xFFFFFF, (0.18 + 0.22 * std::min(1.f, land * 3)) * quiet);
      }
    }
    // Two location pins.
    for (auto [px, py] : {std::pair{0.64 * w, 0.76 * h}, std::pair{0.84 * w, 0.66 * h}}) {
      FillDisc(cr, px, py, 16, 0xFFFFFF, 0.25);
      FillDisc(cr, px, py, 7, 0xFFFFFF, 0.85);
    }
  });
}

// The route card's corner: the card's label, value and route line run along its left and
// bottom, so the globe and the route's arc keep to the upper right and fade out towards the
// left and the bottom, leaving the text on a quiet ground however far the route line reaches.
void DrawRouteGlobe(Image& img) {
  const int w = img.width(), h = img.height();
  img.PaintCairo([&](cairo_t* cr) {
    const double cx = w * 0.79, cy = h * 0.4, r = h * 0.31;
    GlobeLines(cr, cx, cy, r);
    cairo_set_line_width(cr, 3);
    SetRgba(cr, 0xFFFFFF, 0.36);
    cairo_stroke(cr);
    const double ax = w * 0.62, ay = h * 0.2, bx = w * 0.94, by = h * 0.07;
    cairo_move_to(cr, ax, ay);
    cairo_curve_to(cr, w * 0.68, h * 0.04, w * 0.84, h * 0.0, bx, by);
    const double dash[] = {16, 11};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    SetRgba(cr, 0xFFFFFF, 0.7);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    for (auto [px, py] : {std::pair{ax, ay}, std::pair{bx, by}}) {
      FillDisc(cr, px, py, 12, 0xFFFFFF, 0.3);
      FillDisc(cr, px, py, 6, 0xFFFFFF, 0.9);
    }
  });
  // Clear over the left half and under three fifths of the height (where the card's route line
  // runs), full in the upper right, smooth in between.
  auto smooth = [](double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
  };
  for (int y = 0; y < h; ++y) {
    const double below = smooth((0.6 - y / static_cast<double>(h)) / 0.12);
    for (int x = 0; x < w; ++x) {
      const double across = smooth((x / static_cast<double>(w) - 0.5) / 0.25);
      img.Fade(x, y, static_cast<float>(across * below));
    }
  }
}

}  // namespace

void AddIllustrationAssets(std::vector<AssetJob>& jobs) {
  // Line art: every pixel drawn.
  jobs.push_back({"font1", 1280, 1200, DrawImportNight, 1});  // 16 : 15
  jobs.push_back({"map_overlay", 1200, 700, DrawMapOverlay, 1});
  jobs.push_back({"route_globe_overlay", 512, 376, DrawRouteGlobe, 1});  // 128 by 94, four times
}

}  // namespace lumitrove::assets
