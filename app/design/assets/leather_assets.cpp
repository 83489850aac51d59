// Leather: pebbled saddle leather with stitched borders, a panel hide, a stitched power button
// and a dark leather page.
#include <cmath>

#include "app/design/assets/asset_catalog.h"

namespace lumitrove::assets {
namespace {

struct Hide {
  Rgb light, base, shade;
  float gloss;       // how strongly the bulging pebbles catch the light
  float relief = 1;  // how deep the creases between the pebbles go
};

constexpr Hide kSaddle{Hex(0xA8643A), Hex(0x7A4224), Hex(0x3E1E0E), 0.22f};
// The pieces that carry the light inks: the same saddle, its lit side and gloss held down so
// no pebble comes up as bright as the ink.
constexpr Hide kSaddleUnderText{Hex(0x844B2B), Hex(0x6C3A1F), Hex(0x3E1E0E), 0.08f};
// The panel hide also lies under the long texts of tall sheets, which show it enlarged: its
// pebbles are shallow, so they do not flicker behind the letters.
constexpr Hide kDark{Hex(0x6E3A1F), Hex(0x4A2514), Hex(0x22100A), 0.16f, 0.6f};
constexpr Rgb kThread = Hex(0xE8C79B);

// Pebble grain: cells of the hide bulge a little and the creases between them sink.
float Grain(float x, float y, uint32_t seed, float size = 1) {
  const CellSample c = Cells(x / (13.f * size), y / (11.f * size), seed);
  const float crease = Smoothstep(0.0f, 0.32f, c.f2 - c.f1);
  const float fine = FineDetail(3.5f) * Fbm(x / 3.5f, y / 3.5f, 2, seed + 1);
  return crease * 0.8f + 0.2f * fine;
}

Rgb HideColor(const Hide& hide, float diffuse, float grain, float tone) {
  const float t = Clamp01((diffuse - 0.1f) / 0.8f);
  Rgb c = t < 0.66f ? Mix(hide.shade, hide.base, t / 0.66f)
                    : Mix(hide.base, hide.light, (t - 0.66f) / 0.34f);
  c = Scale(c, (1 - hide.relief * 0.2f + hide.relief * 0.25f * grain) * (0.92f + 0.16f * tone));
  return c;
}

// A leather piece filling a rounded rectangle; with `stitched`, a saddle stitch runs along the
// border `inset` pixels in.
void DrawLeather(Image& img, const ui::Rect& rect, double rx, double ry, const Hide& hide,
                 bool stitched, double inset, double stitch_scale, uint32_t seed,
                 float grain_size = 1) {
  const int w = img.width(), h = img.height();
  const Field mask = RoundedRectMask(w, h, rect, rx, ry);
  const float depth = static_cast<float>(std::min(rect.width(), rect.height()) * 0.2);
  const Field body = Blur(mask, depth / 2);
  Field height(w, h);
  std::vector<float> grain(static_cast<size_t>(w) * h);
  ForEachMaskedCell(mask, [&](int x, int y, float) {
    const size_t i = static_cast<size_t>(y) * w + x;
    grain[i] = Grain(x, y, seed, grain_size);
    height.at(x, y) = std::sqrt(Smoothstep(0.5f, 1.f, body.at(x, y))) * 0.7f +
                      grain[i] * 3.f * hide.relief / depth;
  });
  Stitches stitch;
  Field channel;
  if (stitched) {
    const double rxi = std::max(0.0, rx - inset), ryi = std::max(0.0, ry - inset);
    stitch = StitchLine(w, h, rect.Inflate(-inset), rxi, ryi, 26 * stitch_scale, 16 * stitch_scale,
                        7 * stitch_scale);
    // The stitch sits in a pressed channel.
    channel = Blur(Rasterize(w, h,
                             [&](cairo_t* cr) {
                               RoundedRectPath(cr, rect.Inflate(-inset), rxi, ryi);
                               cairo_set_line_width(cr, 22 * stitch_scale);
                               cairo_stroke(cr);
                             }),
                   6);
    for (size_t i = 0; i < height.values().size(); ++i)
      height.values()[i] -= channel.values()[i] * 0.04f;
  }
  ForEachMaskedCell(mask, [&](int x, int y, float m) {
    const size_t i = static_cast<size_t>(y) * w + x;
    const Lit lit = Light(height, x, y, depth * 1.2f, 22);
    const float tone = Fbm(x / 260.f, y / 200.f, 3, seed + 7);
    Rgb c = HideColor(hide, lit.diffuse, grain[i], tone);
    // Burnished edge: darker and a little glossy.
    const float edge = 1 - Smoothstep(0.5f, 0.95f, body.at(x, y));
    c = Scale(c, 1 - 0.35f * edge);
    c = Screen(c, Scale(Hex(0xFFE6C8), hide.gloss * lit.specular));
    if (stitched) {
      c = Mix(c, Hex(0x1A0B05), 0.55f * stitch.shadow.at(x, y));
      const float t = stitch.thread.at(x, y);
      if (t > 0) c = Mix(c, Scale(kThread, 0.85f + 0.25f * lit.diffuse), t);
    }
    img.Blend(x, y, c, m);
  });
  DropShadow(img, mask, 0, depth * 0.18f, depth * 0.25f, Hex(0x120804), 0.4f);
}

void LeatherSprite(std::vector<AssetJob>& jobs, const std::string& name, int width, int height,
                   ui::Size box, double radius, bool stitched, double inset_logical,
                   uint32_t seed) {
  jobs.push_back({name, width, height, [=](Image& img) {
                    const ui::Rect r = SpriteRectOf(name);
                    const Radii radii = CornerRadiiFor(r, box, radius);
                    // Stitch distance and size in image pixels for a box of this logical size.
                    const double scale = r.height() / box.height;
                    DrawLeather(img, r, radii.rx, radii.ry, kSaddleUnderText, stitched,
                                inset_logical * scale, scale / 5, seed);
                  }});
}

void DrawLeatherPower(Image& img) {
  const ui::Rect r = SpriteRectOf("leather-power");
  DrawLeather(img, r, r.width() / 2, r.height() / 2, kSaddle, true, r.width() * 0.075, 1.6, 51);
}

void DrawLeatherPage(Image& img) {
  const int w = img.width(), h = img.height();
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float g = Grain(x, y, 53, 0.6f);
      const float dx = (x - w * 0.5f) / w, dy = (y - h * 0.35f) / h;
      const float glow = std::exp(-(dx * dx * 2.2f + dy * dy * 1.6f) * 3);
      Rgb c = Mix(Hex(0x29140B), Hex(0x895027), 0.85f * glow);
      c = Scale(c, 0.84f + 0.22f * g + 0.08f * Fbm(x / 300.f, y / 300.f, 3, 55));
      img.Blend(x, y, c, 1);
    }
  }
}

}  // namespace

void AddLeatherAssets(std::vector<AssetJob>& jobs) {
  // The panel hide is cropped to its middle by the painter, which adds its own rims and
  // stitching; the other pieces are shown whole and carry their stitch.
  jobs.push_back({"leather-panel", 1254, 1254,
                  [](Image& img) {
                    const ui::Rect r = SpriteRectOf("leather-panel");
                    // Panels show the middle of this hide enlarged, a tall sheet more than
                    // a screen pixel per pixel of it, so its grain is finer and worked out on
                    // a fine grid, whose cells would show there as blocks.
                    DrawLeather(img, r, 60, 60, kDark, false, 0, 1, 41, 0.3f);
                  },
                  /*divisor=*/2});
  LeatherSprite(jobs, "leather-pill", 2060, 760, {120, 44}, 22, true, 5, 42);
  LeatherSprite(jobs, "leather-row", 2210, 620, {560, 62}, 20, true, 5, 43);
  LeatherSprite(jobs, "leather-tile", 1640, 940, {290, 118}, 20, true, 6, 44);
  jobs.push_back({"leather-power", 1254, 1230, DrawLeatherPower});
  jobs.push_back({"leather-background", 1080, 1600, DrawLeatherPage, kPageDivisor});
}

}  // namespace lumitrove::assets
