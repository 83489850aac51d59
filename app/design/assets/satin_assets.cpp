// Satin: rose satin with flowing sheen, a puffed cushion edge with piping, a satin power
// button and a softly folded rose page.
#include <cmath>

#include "app/design/assets/asset_catalog.h"
#include "app/design/material_sprites.h"

namespace lumitrove::assets {
namespace {

// The tones of lit satin, from the deepest fold to the brightest sheen.
struct SatinTones {
  Rgb shade, base, light;
};

// The power button is a deep rose dome with nothing written on it but its glyph.
constexpr SatinTones kPowerSatin{Hex(0xD98FAE), Hex(0xF8D2E0), Hex(0xFFF3F7)};
// Cards, rows and pills carry text in the design's fixed inks (the amber and green latencies
// among them), so the cushion's flat middle is a pale blush and the rose deepens only on the
// puffed rim.
constexpr SatinTones kCushionSatin{Hex(0xE6A3BE), Hex(0xFFEAF0), Hex(0xFFF7FA)};

// Satin reflects in long soft bands that follow the drape of the cloth.
float Sheen(float x, float y, float scale, uint32_t seed) {
  const float drape = Fbm(x / (900 * scale), y / (600 * scale), 2, seed) * 2.2f;
  const float band = 0.5f + 0.5f * std::sin((x * 0.35f + y) / (120 * scale) + drape);
  return std::pow(band, 3.f);
}

Rgb SatinColor(const SatinTones& tones, float diffuse, float sheen, float specular) {
  const float t = Clamp01((diffuse - 0.15f) / 0.75f);
  Rgb c = t < 0.66f ? Mix(tones.shade, tones.base, t / 0.66f)
                    : Mix(tones.base, tones.light, (t - 0.66f) / 0.34f);
  c = Screen(c, Scale(Hex(0xFFFFFF), 0.32f * sheen + 0.35f * specular));
  return c;
}

// The nine-slice cushion: the puffed edge and the piping live inside the 170-pixel corner
// slices, so stretching the centre never distorts them; the centre is smooth satin.
void DrawRoseCushion(Image& img) {
  const int w = img.width(), h = img.height();
  const ui::Rect full{0, 0, static_cast<double>(w), static_cast<double>(h)};
  const Field puff = Pillow(RoundedRectMask(w, h, full, 185, 185), 150);
  const Field piping = Rasterize(w, h, [&](cairo_t* cr) {
    RoundedRectPath(cr, full.Inflate(-62), 125, 125);
    cairo_set_line_width(cr, 10);
    cairo_stroke(cr);
  });
  const Field groove = Blur(piping, 4);
  Field height(w, h);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      height.at(x, y) = puff.at(x, y) - 0.05f * groove.at(x, y) + 0.02f * piping.at(x, y);
    }
  }
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      // No weave grain: on this grid it came to less than one colour level, only dithering the
      // satin (and doubling the file) without anything to see.
      const Lit lit = Light(height, x, y, 110, 30);
      img.Blend(x, y,
                SatinColor(kCushionSatin, lit.diffuse, Sheen(x, y, 1.6f, 31) * puff.at(x, y),
                           lit.specular),
                1);
    }
  }
}

void DrawRosePower(Image& img) {
  const int w = img.width(), h = img.height();
  const Field mask = EllipseMask(w, h, {80, 70, 944, 934});
  const Field dome = Pillow(mask, 320);
  const Field seam = Rasterize(w, h, [](cairo_t* cr) {
    cairo_arc(cr, 512, 502, 372, 0, 2 * 3.14159265);
    cairo_set_line_width(cr, 9);
    cairo_stroke(cr);
  });
  const Field groove = Blur(seam, 5);
  Field height(w, h);
  for (size_t i = 0; i < height.values().size(); ++i) {
    height.values()[i] = dome.values()[i] - 0.06f * groove.values()[i];
  }
  ForEachMaskedCell(mask, [&](int x, int y, float m) {
    const Lit lit = Light(height, x, y, 230, 26);
    img.Blend(x, y, SatinColor(kPowerSatin, lit.diffuse, Sheen(x, y, 1.2f, 35), lit.specular), m);
  });
  DropShadow(img, mask, 0, 22, 28, Hex(0x8A3A5E), 0.3f);
}

void DrawRosePage(Image& img) {
  const int w = img.width(), h = img.height();
  const Rgb stops[] = {Hex(0xFFEEF3), Hex(0xFFF5F5), Hex(0xFBE1EA)};
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float t = Clamp01(0.7f * y / h + 0.3f * x / w);
      Rgb c = t < 0.5f ? Mix(stops[0], stops[1], t * 2) : Mix(stops[1], stops[2], t * 2 - 1);
      // Large soft folds of cloth: light ridges and gentle shadows.
      const float fold =
          Fbm(x / 700.f, y / 380.f, 3, 37) + 0.35f * std::sin((x * 0.8f + y) / 230.f);
      c = Screen(c, Scale(Hex(0xFFFFFF), 0.28f * Smoothstep(0.2f, 0.7f, fold)));
      c = Mix(c, Hex(0xF3C6D6), 0.22f * Smoothstep(-0.1f, -0.6f, fold));
      img.Blend(x, y, c, 1);
    }
  }
}

}  // namespace

void AddSatinAssets(std::vector<AssetJob>& jobs) {
  // 125.4 logical pixels at scale 10: the centre slice (17, 17)-(108.4, 108.4) sits in the
  // middle with equal borders.
  constexpr int kCushion = static_cast<int>(app::kRoseCushionCenter.right * 10 + 170 + 0.5);
  jobs.push_back({"rose-cushion", kCushion, kCushion, DrawRoseCushion});
  jobs.push_back({"rose-power", 1024, 1024, DrawRosePower});
  jobs.push_back({"rose-background", 1080, 1600, DrawRosePage});
}

}  // namespace lumitrove::assets
