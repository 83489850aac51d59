// Plush: lavender and mint fleece cushions, a fluffy power button, the quilted lavender cushion
// of the crystal panels and the cloudy lavender page.
#include <cmath>

#include "app/design/assets/asset_catalog.h"
#include "app/design/material_sprites.h"

namespace lumitrove::assets {
namespace {

struct FleeceColors {
  Rgb light, base, shade;
};

// Pale enough that the cards' grey captions and tone colours read on the fleece as they do on
// the flat card colour; the shade colour shows on the cushions' rims, not where text sits.
constexpr FleeceColors kLavender{Hex(0xFEFCFF), Hex(0xF5F0FD), Hex(0xE3D9F4)};
constexpr FleeceColors kMint{Hex(0xFAFEFC), Hex(0xE9F7F1), Hex(0xC6E3D8)};

// Sherpa fleece: small rounded clumps of fibre, each a little dome, with fine strands that
// follow a slowly turning nap.
struct FurSample {
  float clump;   // height of the clump dome, 0..1
  float strand;  // fine strand noise, -1..1
};

FurSample Fur(float x, float y, uint32_t seed) {
  const float warp = Fbm(x / 160, y / 160, 2, seed + 3) * 9;
  const CellSample cell = Cells((x + warp) / 21, (y - warp) / 17, seed);
  const float clump = Clamp01(1 - cell.f1 * 1.25f);
  const float angle = Fbm(x / 420, y / 420, 2, seed) * 2.2f + 0.6f;
  const float c = std::cos(angle), s = std::sin(angle);
  const float strand = Noise((x * c + y * s) / 16, (-x * s + y * c) / 3.5f, seed + 5);
  return {clump * clump * (3 - 2 * clump), strand};
}

Rgb Shade(const FleeceColors& c, float diffuse) {
  // A flat top (diffuse about 0.64) shows the base colour.
  const float t = Clamp01((diffuse - 0.1f) / 0.8f);
  constexpr float kFlat = 0.675f;
  return t < kFlat ? Mix(c.shade, c.base, t / kFlat)
                   : Mix(c.base, c.light, (t - kFlat) / (1 - kFlat));
}

// A fleece cushion filling `mask`, with fuzzy edges and a soft shadow under it.
void DrawFleece(Image& img, const Field& mask, float depth, const FleeceColors& colors,
                uint32_t seed) {
  const int w = img.width(), h = img.height();
  // The rim rounds off within the outer edge, leaving a flat top where a row's texts reach
  // close to its ends.
  const Field body = Blur(mask, depth / 5);
  const Field soft = Blur(mask, 3.f);
  Field height(w, h);
  std::vector<FurSample> fur(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (soft.at(x, y) <= 0.01f) continue;
      fur[i] = Fur(x, y, seed);
      const float macro = std::sqrt(Smoothstep(0.15f, 1.f, body.at(x, y)));
      // Clumps stand out in pixels, the pillow over the whole depth; low, so that shrunk to a
      // row the fleece stays a soft grain rather than a speckle behind the text.
      height.at(x, y) = macro + (fur[i].clump * 0.8f + fur[i].strand * 0.1f) * 0.8f / depth;
    }
  }
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float m = soft.at(x, y);
      if (m <= 0.01f) continue;
      const FurSample& f = fur[static_cast<size_t>(y) * w + x];
      // Fibres reach past the outline: the silhouette follows the clumps. Not far: a sprite
      // stretched over a taller box than its own draws them out into streaks.
      const float edge = m + 0.3f * (f.clump - 0.45f) * 4 * m * (1 - m);
      const float alpha = Smoothstep(0.32f, 0.68f, edge);
      if (alpha <= 0) continue;
      const Lit lit = Light(height, x, y, depth * 1.3f, 10);
      Rgb c = Shade(colors, lit.diffuse);
      // A little deeper between clumps, bright on their tips.
      c = Scale(c, 0.985f + 0.02f * f.clump + 0.005f * f.strand);
      c = Screen(c, Scale(Hex(0xFFFFFF), 0.14f * lit.specular + 0.05f * f.clump));
      img.Blend(x, y, c, alpha);
    }
  }
  DropShadow(img, mask, 0, depth * 0.12f, depth * 0.2f, Hex(0x5B4382), 0.28f);
}

void FleeceSprite(std::vector<AssetJob>& jobs, const std::string& name, int width, int height,
                  ui::Size box, double radius, double bottom_cut, const FleeceColors& colors,
                  uint32_t seed) {
  jobs.push_back({name, width, height, [=](Image& img) {
                    ui::Rect r = SpriteRectOf(name);
                    r.bottom -= bottom_cut;
                    const Radii radii = CornerRadiiFor(r, box, radius);
                    const Field mask = RoundedRectMask(img.width(), img.height(), r.Inflate(-6),
                                                       radii.rx, radii.ry);
                    DrawFleece(img, mask, static_cast<float>(std::min(r.height(), r.width()) * 0.3),
                               colors, seed);
                  }});
}

void DrawQuiltedCushion(Image& img) {
  const int w = img.width(), h = img.height();
  constexpr float kCell = 190;
  Field height(w, h);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float u = (x + y) / 1.4142f / kCell, v = (x - y) / 1.4142f / kCell + 100;
      const float fu = u - std::floor(u), fv = v - std::floor(v);
      const float puff = std::pow(std::sin(3.14159f * fu) * std::sin(3.14159f * fv), 0.45f);
      height.at(x, y) = puff + 0.015f * FineDetail(2.5f) * Fbm(x / 2.5f, y / 2.5f, 2, 41);
    }
  }
  // Pale puffs in shallow valleys: the group cards' status line, the renewal notice's amber
  // button and the import screen's error line run over them.
  const FleeceColors c{Hex(0xFFFEFF), Hex(0xF8F4FE), Hex(0xF0EBFA)};
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const Lit lit = Light(height, x, y, 32, 18);
      Rgb col = Shade(c, lit.diffuse);
      // Satin-like fabric: a faint weave and a soft sheen on the puffs.
      col = Scale(col, 0.998f + 0.03f * FineDetail(1.8f) * Fbm(x / 1.8f, y / 14.f, 2, 43));
      col = Screen(col, Scale(Hex(0xFFFFFF), 0.25f * lit.specular));
      // Tufting buttons where four puffs meet.
      const float u = (x + y) / 1.4142f / kCell, v = (x - y) / 1.4142f / kCell + 100;
      const float du = u - std::round(u), dv = v - std::round(v);
      const float d = std::hypot(du, dv) * kCell;
      if (d < 12) {
        const float b = Smoothstep(12, 8, d);
        col =
            Mix(col, Mix(Hex(0xBCA9DA), Hex(0xEDE4F8), Clamp01(0.5f - (du + dv) * kCell / 16)), b);
      }
      img.Blend(x, y, col, 1);
    }
  }
}

void DrawCloudPage(Image& img) {
  const int w = img.width(), h = img.height();
  const Rgb stops[] = {Hex(0xF4EFFA), Hex(0xF0F7F3), Hex(0xF3EAFB)};
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float t = Clamp01((0.75f * y / h + 0.25f * x / w));
      const Rgb base =
          t < 0.5f ? Mix(stops[0], stops[1], t * 2) : Mix(stops[1], stops[2], t * 2 - 1);
      const float cloud = Fbm(x / 520.f, y / 300.f, 5, 61) + 0.25f * std::sin(y / 260.f + 1.3f);
      const float above = Fbm((x + 24) / 520.f, (y + 34) / 300.f, 5, 61) +
                          0.25f * std::sin((y + 34) / 260.f + 1.3f);
      const float density = Smoothstep(0.0f, 0.5f, cloud);
      // Clouds lit from above: lighter where the cloud thins towards the light.
      const Rgb puff =
          Mix(Hex(0xE4D8F3), Hex(0xFFFFFF), Smoothstep(-0.1f, 0.25f, cloud - above + 0.1f));
      Rgb c = Mix(base, puff, 0.62f * density);
      c = Scale(c, 0.995f + 0.01f * FineDetail(3) * Fbm(x / 3.f, y / 3.f, 2, 63));
      img.Blend(x, y, c, 1);
    }
  }
}

}  // namespace

void AddPlushAssets(std::vector<AssetJob>& jobs) {
  // Corner radii are chosen for the boxes each sprite usually covers.
  FleeceSprite(jobs, "lavender-fluffy-tile-mint", 1640, 880, {290, 118}, 25, app::kPlushTileCut,
               kMint, 11);
  FleeceSprite(jobs, "lavender-fluffy-tile", 1640, 840, {290, 118}, 25, app::kPlushTileCut,
               kLavender, 12);
  FleeceSprite(jobs, "lavender-fluffy-row", 2170, 660, {560, 62}, 20, 0, kLavender, 13);
  FleeceSprite(jobs, "lavender-fluffy-row-mint", 2180, 670, {560, 62}, 20, 0, kMint, 14);
  // The pill also covers every panel between 2.2 and 3.4 times as wide as it is tall (the
  // account and update cards, the stat boxes), whose content comes within their padding of the
  // corners: stretched that far, round ends would swell past the content, so they stay short of
  // a half circle.
  FleeceSprite(jobs, "lavender-fluffy-pill", 2060, 720, {120, 44}, 12, 0, kLavender, 15);
  FleeceSprite(jobs, "lavender-fluffy-panel", 1010, 1570, {320, 420}, 24, 0, kLavender, 16);
  jobs.push_back({"lavender-fluffy-power", 1024, 1024, [](Image& img) {
                    const Field mask = EllipseMask(1024, 1024, {72, 60, 952, 940});
                    DrawFleece(img, mask, 300, kLavender, 17);
                  }});
  jobs.push_back({"lavender-cushion", 1400, 1000, DrawQuiltedCushion});
  jobs.push_back({"lavender-background", 1080, 1600, DrawCloudPage});
}

}  // namespace lumitrove::assets
