// Nature glass: frosted green-cream glass with pressed leaves and ferns, a trail for the route
// card, a dark moss-glass power pebble and a sunlit foliage page.
#include <cmath>
#include <numbers>

#include "app/design/assets/asset_catalog.h"

namespace lumitrove::assets {
namespace {

constexpr double kPi = std::numbers::pi;

// A pointed leaf from its base along `angle`.
void LeafPath(cairo_t* cr, double x, double y, double angle, double length, double width) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, 0, 0);
  cairo_curve_to(cr, length * 0.3, -width, length * 0.75, -width * 0.8, length, 0);
  cairo_curve_to(cr, length * 0.75, width * 0.8, length * 0.3, width, 0, 0);
  cairo_close_path(cr);
  cairo_restore(cr);
}

// A fern frond: a curved stem with paired leaflets that shrink towards the tip.
void Frond(cairo_t* cr, double x, double y, double angle, double length, double leaf) {
  constexpr int kPairs = 11;
  for (int i = 0; i < kPairs; ++i) {
    const double t = static_cast<double>(i) / kPairs;
    const double a = angle + 0.35 * t;
    const double px = x + std::cos(angle + 0.18 * t) * length * t;
    const double py = y + std::sin(angle + 0.18 * t) * length * t;
    const double size = leaf * (1 - 0.75 * t);
    LeafPath(cr, px, py, a - 1.05, size, size * 0.28);
    LeafPath(cr, px, py, a + 1.05, size, size * 0.28);
  }
  LeafPath(cr, x + std::cos(angle + 0.18) * length, y + std::sin(angle + 0.18) * length,
           angle + 0.35, leaf * 0.4, leaf * 0.12);
}

struct Foliage {
  enum Kind { kFerns, kLeaves, kTrail } kind;
  uint32_t seed;
};

Field FoliageMask(int w, int h, const ui::Rect& r, const Foliage& f) {
  return Rasterize(w, h, [&](cairo_t* cr) {
    const double s = std::min(r.width(), r.height());
    switch (f.kind) {
      case Foliage::kFerns:
        Frond(cr, r.left + r.width() * 0.05, r.bottom - s * 0.05, -0.9, s * 0.75, s * 0.2);
        Frond(cr, r.right - r.width() * 0.04, r.top + s * 0.08, 2.3, s * 0.6, s * 0.17);
        Frond(cr, r.left + r.width() * 0.55, r.bottom + s * 0.02, -1.9, s * 0.5, s * 0.14);
        break;
      case Foliage::kLeaves:
        for (int i = 0; i < 7; ++i) {
          LeafPath(cr, r.right - s * 0.04, r.top + s * 0.05, kPi * 0.55 + 0.17 * i,
                   s * (0.46 - 0.03 * i), s * 0.1);
        }
        LeafPath(cr, r.left + s * 0.05, r.bottom - s * 0.06, -0.6, s * 0.5, s * 0.12);
        LeafPath(cr, r.left + s * 0.1, r.bottom - s * 0.02, -1.1, s * 0.38, s * 0.09);
        break;
      case Foliage::kTrail:
        Frond(cr, r.right - s * 0.02, r.bottom - s * 0.02, -2.5, s * 0.62, s * 0.16);
        LeafPath(cr, r.left + s * 0.04, r.top + s * 0.1, 0.4, s * 0.34, s * 0.08);
        break;
    }
    cairo_fill(cr);
  });
}

void DrawNatureGlass(Image& img, const ui::Rect& rect, double radius, const Foliage& foliage,
                     bool dark) {
  const int w = img.width(), h = img.height();
  const Field mask = RoundedRectMask(w, h, rect, radius, radius);
  const float bevel = static_cast<float>(std::min(rect.width(), rect.height()) * 0.09);
  // Named, not bound: the cell loop's lambda captures them.
  const Bevel slab = BevelOver(mask, bevel);
  const Field& ramp = slab.ramp;
  const Field& height = slab.height;
  const Field leaves = FoliageMask(w, h, rect, foliage);
  const Field leaf_shadow = Blur(leaves, 10);
  const Field leaf_soft = Blur(leaves, 3);
  const Rgb glass_top = dark ? Hex(0x5C7A3E) : Hex(0xFCFAEE);
  const Rgb glass_bottom = dark ? Hex(0x2E4A22) : Hex(0xF2F3E0);
  const Rgb leaf = dark ? Hex(0x1F3516) : Hex(0x8FA66A);
  ForEachMaskedCell(mask, rect, [&](int x, int y, float m) {
    const float v = (y - rect.top) / rect.height(), u = (x - rect.left) / rect.width();
    const Lit lit = Light(height, x, y, bevel * 1.3f, 30);
    Rgb c = Mix(glass_top, glass_bottom, Smoothstep(0.f, 1.f, 0.75f * v + 0.25f * u));
    // Leaves pressed behind frosted glass: a soft shadow, then the blurred leaf itself; faint on
    // the light glass, where the design's muted and amber texts run over them.
    c = Mix(c, Scale(leaf, 0.8f), (dark ? 0.18f : 0.06f) * leaf_shadow.at(x, y));
    c = Mix(c, leaf, (dark ? 0.5f : 0.2f) * leaf_soft.at(x, y));
    // Frost: a fine, even grain that leaves the glass as light as it is on average.
    c = Scale(c, 0.995f + 0.05f * FineDetail(2.2f) * Fbm(x / 2.2f, y / 2.2f, 2, foliage.seed));
    // Dappled sunlight.
    const float dapple = Smoothstep(0.25f, 0.6f, Fbm(x / 140.f, y / 110.f, 3, foliage.seed + 3));
    c = Screen(c, Scale(Hex(0xFFF8D8), (dark ? 0.12f : 0.2f) * dapple));
    c = Scale(c, 0.86f + 0.22f * lit.diffuse);
    c = Screen(c, Scale(Hex(0xFFFFFF), 0.6f * lit.specular));
    const float rim = std::exp(-std::pow((ramp.at(x, y) - 0.62f) / 0.07f, 2.f));
    c = Screen(c, Scale(Hex(0xFFFDF0), 0.45f * rim));
    img.Blend(x, y, c, m * (dark ? 0.97f : 0.9f));
  });
  DropShadow(img, mask, 0, bevel * 0.5f, bevel * 0.7f, Hex(0x4A5530), 0.28f);
}

// A winding footpath across the route card, fading out at both ends so it reads as a trail
// and not as a track with knobs. The card's label and value fill its upper half and its icon
// and subtitle the bottom third, so the path keeps to the band between them; the card shows the
// sprite's middle (the sprite is wider than the card), so the path keeps to that middle too.
void DrawTrail(Image& img, const ui::Rect& r) {
  auto at = [&](double u, double v) {
    return std::pair{r.left + r.width() * u, r.top + r.height() * v};
  };
  img.PaintCairo([&](cairo_t* cr) {
    const double s = r.height();
    const auto [x0, y0] = at(0.2, 0.6);
    const auto [x1, y1] = at(0.4, 0.42);
    const auto [x2, y2] = at(0.6, 0.72);
    const auto [x3, y3] = at(0.8, 0.5);
    cairo_move_to(cr, x0, y0);
    cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
    cairo_pattern_t* fade = cairo_pattern_create_linear(x0, 0, x3, 0);
    cairo_pattern_add_color_stop_rgba(fade, 0, 0.27, 0.34, 0.17, 0);
    cairo_pattern_add_color_stop_rgba(fade, 0.25, 0.27, 0.34, 0.17, 0.5);
    cairo_pattern_add_color_stop_rgba(fade, 0.75, 0.27, 0.34, 0.17, 0.5);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0.27, 0.34, 0.17, 0);
    const double dash[] = {s * 0.05, s * 0.035};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, s * 0.018);
    cairo_set_source(cr, fade);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_pattern_destroy(fade);
  });
}

void NatureSprite(std::vector<AssetJob>& jobs, const std::string& name, int width, int height,
                  double radius_fraction, Foliage foliage, bool dark = false) {
  jobs.push_back({name, width, height, [=](Image& img) {
                    const ui::Rect r = SpriteRectOf(name);
                    DrawNatureGlass(img, r, std::min(r.width(), r.height()) * radius_fraction,
                                    foliage, dark);
                    if (foliage.kind == Foliage::kTrail) DrawTrail(img, r);
                  }});
}

void DrawNaturePage(Image& img) {
  const int w = img.width(), h = img.height();
  const Field shade = Blur(Rasterize(w, h,
                                     [&](cairo_t* cr) {
                                       Frond(cr, -40, h * 0.3, -0.4, w * 0.7, w * 0.2);
                                       Frond(cr, w + 30, h * 0.82, 3.6, w * 0.75, w * 0.22);
                                       Frond(cr, w * 0.9, -30, 2.0, w * 0.45, w * 0.14);
                                       cairo_fill(cr);
                                     }),
                           26);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float t = Clamp01(0.8f * y / h + 0.2f * x / w);
      Rgb c = Mix(Hex(0xF4EFDF), Hex(0xE6E8CF), t);
      c = Mix(c, Hex(0xB9C495), 0.28f * shade.at(x, y));
      const float bokeh = Smoothstep(0.35f, 0.62f, Fbm(x / 210.f, y / 210.f, 2, 71));
      c = Screen(c, Scale(Hex(0xFFFBE6), 0.25f * bokeh));
      c = Scale(c, 0.993f + 0.014f * FineDetail(2.5f) * Fbm(x / 2.5f, y / 2.5f, 2, 73));
      img.Blend(x, y, c, 1);
    }
  }
}

}  // namespace

void AddNatureAssets(std::vector<AssetJob>& jobs) {
  NatureSprite(jobs, "nature-location", 1640, 920, 0.22, {Foliage::kLeaves, 61});
  NatureSprite(jobs, "nature-panel", 1254, 1254, 0.1, {Foliage::kFerns, 62});
  NatureSprite(jobs, "nature-route", 1660, 900, 0.22, {Foliage::kTrail, 63});
  NatureSprite(jobs, "nature-power", 1254, 1254, 0.5, {Foliage::kLeaves, 64}, /*dark=*/true);
  jobs.push_back({"nature-background", 1080, 1600, DrawNaturePage});
}

}  // namespace lumitrove::assets
