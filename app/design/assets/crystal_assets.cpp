// Crystal: clear tinted glass slabs with bevelled rims, prism fringes and glints; the faceted
// frame of the crystal panels and a cut-gem power button.
#include <cmath>
#include <numbers>

#include "app/design/assets/asset_catalog.h"
#include "app/design/material_sprites.h"

namespace lumitrove::assets {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct GlassTint {
  Rgb top, bottom, shadow;
};

// The lower tints are pale enough for the rows' grey captions and tone values, which sit in
// the slab's lower half; the row tints, seen over the quilted panel, are paler still, for the
// amber of a location not yet measured.
constexpr GlassTint kLavenderGlass{Hex(0xF1E8FD), Hex(0xE8DFF9), Hex(0x6E56A0)};
constexpr GlassTint kMintGlass{Hex(0xECFCF6), Hex(0xE0F6EC), Hex(0x3F8A74)};
constexpr GlassTint kPinkGlass{Hex(0xFEF0F6), Hex(0xFDECF3), Hex(0xA0507A)};
constexpr GlassTint kBlueGlass{Hex(0xF0F6FE), Hex(0xEAF2FD), Hex(0x4F64A8)};
constexpr GlassTint kNavGlass{Hex(0xEFEAFD), Hex(0xD8D4F5), Hex(0x5D56A0)};

// A pastel rainbow for the prism fringe along the rims.
Rgb Prism(float t) {
  const float a = 2 * kPi * t;
  return {0.78f + 0.22f * std::cos(a), 0.78f + 0.22f * std::cos(a - 2.1f),
          0.8f + 0.2f * std::cos(a + 2.1f)};
}

// A four-pointed glint added as light.
void Glint(Image& img, float cx, float cy, float size, float strength) {
  const int reach = static_cast<int>(size * 3);
  for (int y = static_cast<int>(cy) - reach; y <= static_cast<int>(cy) + reach; y += PixelStep()) {
    for (int x = static_cast<int>(cx) - reach; x <= static_cast<int>(cx) + reach;
         x += PixelStep()) {
      const float dx = x - cx, dy = y - cy;
      const float core = std::exp(-(dx * dx + dy * dy) / (size * size * 0.08f));
      const float ray_h =
          std::exp(-dy * dy / (size * 0.02f * size)) * std::exp(-std::abs(dx) / (size * 0.7f));
      const float ray_v =
          std::exp(-dx * dx / (size * 0.02f * size)) * std::exp(-std::abs(dy) / (size * 0.7f));
      img.Glow(x, y, Hex(0xFFFFFF), strength * std::min(1.f, core + 0.8f * (ray_h + ray_v)));
    }
  }
}

void DrawGlassSlab(Image& img, const ui::Rect& rect, double rx, double ry, const GlassTint& tint,
                   uint32_t seed) {
  const int w = img.width(), h = img.height();
  const Field mask = RoundedRectMask(w, h, rect, rx, ry);
  const float bevel = static_cast<float>(std::min(rect.width(), rect.height()) * 0.13);
  // Named, not bound: the cell loop's lambda captures them.
  const Bevel slab = BevelOver(mask, bevel);
  const Field& ramp = slab.ramp;
  const Field& height = slab.height;
  const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
  ForEachMaskedCell(mask, rect, [&](int x, int y, float m) {
    const float b = height.at(x, y);
    const float u = (x - rect.left) / rect.width(), v = (y - rect.top) / rect.height();
    const Lit lit = Light(height, x, y, bevel * 1.4f, 48);
    Rgb c = Mix(tint.top, tint.bottom, Smoothstep(0.f, 1.f, v * 0.9f + 0.1f * u));
    // The bevel catches the light on the upper left and darkens on the lower right, a little:
    // the rows' tone values stand close to the right edge.
    c = Scale(c, 0.86f + 0.22f * lit.diffuse);
    // Refraction inside the slab: soft bright veins.
    const float vein = std::pow(1 - std::abs(Noise(x / 260.f, y / 90.f, seed)), 6.f);
    c = Screen(c, Scale(Hex(0xFFFFFF), 0.16f * vein * b));
    // A broad glare over the upper part, bounded by a gentle curve.
    const float glare = Smoothstep(
        0.06f, -0.06f, v - 0.42f + 0.18f * u * u - 0.04f * Fbm(x / 300.f, 0, 2, seed + 1));
    c = Screen(c, Scale(Hex(0xFFFFFF), 0.22f * glare * b));
    // Prism fringe on the rim.
    const float angle = std::atan2((y - cy) / rect.height(), (x - cx) / rect.width());
    c = Mix(c, Mix(c, Prism(angle / (2 * kPi) + 0.1f * u), 0.6f), 0.5f * (1 - b));
    c = Screen(c, Scale(Hex(0xFFFFFF), 0.85f * lit.specular));
    // A crisp light line just inside the outline and where the bevel meets the face.
    const float outline = std::exp(-std::pow((ramp.at(x, y) - 0.6f) / 0.06f, 2.f));
    const float ridge = std::exp(-std::pow((b - 0.97f) / 0.025f, 2.f)) * (1 - v);
    c = Screen(c, Scale(Hex(0xFFFFFF), 0.55f * outline + 0.35f * ridge));
    const float alpha = m * (0.86f + 0.12f * (1 - b));
    img.Blend(x, y, c, alpha);
  });
  DropShadow(img, mask, 0, bevel * 0.5f, bevel * 0.6f, tint.shadow, 0.24f);
  // Glints where the light strikes the rim.
  const float gs = std::min(rect.width(), rect.height()) * 0.045f;
  Glint(img, rect.left + rx * 0.42f, rect.top + ry * 0.42f, gs * 1.3f, 0.95f);
  Glint(img, rect.left + rect.width() * 0.31f, rect.top + bevel * 0.35f, gs * 0.8f, 0.7f);
  Glint(img, rect.right - rect.width() * 0.12f, rect.top + bevel * 0.3f, gs * 0.6f, 0.55f);
  // The painters stretch the slab's rectangle over the whole box and never clip it: whatever
  // the shadow and glints leave outside the rounded outline would show as a square backing at
  // the box's corners.
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      if (mask.at(x, y) <= 0) img.Fade(x, y, 0);
    }
  }
}

void GlassSprite(std::vector<AssetJob>& jobs, const std::string& name, int width, int height,
                 ui::Size box, double radius, const GlassTint& tint, uint32_t seed) {
  jobs.push_back({name, width, height, [=](Image& img) {
                    const ui::Rect r = SpriteRectOf(name);
                    const Radii radii = CornerRadiiFor(r, box, radius);
                    DrawGlassSlab(img, r, radii.rx, radii.ry, tint, seed);
                  }});
}

// The frame band of the crystal panels. The box edge lies at the overhang; the band's bright
// structure sits within the first 80 pixels inside it, which is all the panel ever shows.
void DrawCrystalFrame(Image& img) {
  const int w = img.width(), h = img.height();
  const ui::Offset o = app::kCrystalFrameOverhang;
  const ui::Rect box{o.dx, o.dy, w - o.dx, h - o.dy};
  constexpr double kRadius = 240, kBand = 84;
  const Field outer = RoundedRectMask(w, h, box, kRadius, kRadius);
  const Field inner = RoundedRectMask(w, h, box.Inflate(-kBand), kRadius - kBand, kRadius - kBand);
  Field tube(w, h);
  const Field soft_outer = Blur(outer, 14), soft_inner = Blur(inner, 14);
  for (size_t i = 0; i < tube.values().size(); ++i) {
    const float band = Clamp01(soft_outer.values()[i] - soft_inner.values()[i]);
    tube.values()[i] = std::sqrt(band);
  }
  const float cx = w / 2.f, cy = h / 2.f;
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float a = Clamp01(outer.at(x, y) - inner.at(x, y));
      if (a <= 0) continue;
      const Lit lit = Light(tube, x, y, 60, 36);
      const float angle = std::atan2(y - cy, x - cx);
      // Cut facets: the band is divided into short segments of alternating brightness.
      const float along = angle * 38 / (2 * kPi);
      const float facet = 0.5f + 0.5f * std::cos(2 * kPi * (along - std::floor(along)));
      Rgb c = Mix(Hex(0xD9CCF4), Hex(0xFFFFFF), 0.35f + 0.5f * lit.diffuse);
      c = Mix(c, Prism(angle / (2 * kPi) + x / 2400.f), 0.28f);
      c = Scale(c, 0.9f + 0.12f * facet);
      c = Screen(c, Scale(Hex(0xFFFFFF), 0.9f * lit.specular));
      img.Blend(x, y, c, a * (0.86f + 0.1f * facet));
    }
  }
  Glint(img, box.left + 70, box.top + 70, 34, 0.95f);
  Glint(img, box.left + 420, box.top + 22, 20, 0.7f);
  Glint(img, box.right - 60, box.top + 120, 16, 0.6f);
  Glint(img, box.left + 26, box.bottom - 300, 14, 0.5f);
}

// A round brilliant seen from above: an octagonal table, eight star facets pointing out from its
// edges, and a ring of girdle facets; each facet is flat and tilted outwards, and shows what it
// reflects of a bright upper-left sky, so neighbouring facets differ and the stone sparkles.
void DrawCrystalGem(Image& img) {
  const int w = img.width(), h = img.height();
  const float cx = w / 2.f, cy = h / 2.f, radius = w * 0.43f;
  const Field mask = EllipseMask(w, h, {cx - radius, cy - radius, cx + radius, cy + radius});
  constexpr float kOct = 2 * kPi / 8;
  auto table_edge = [](float angle) {
    const float a = angle - std::floor(angle / kOct) * kOct - kOct / 2;
    return 0.46f / std::cos(a) * std::cos(kOct / 2);
  };
  auto star_edge = [](float angle) {
    // Highest (0.8) in the middle of each table edge, meeting the table at its corners.
    const float a = angle - std::floor(angle / kOct) * kOct;
    const float tri = 1 - std::abs(a / (kOct / 2) - 1);
    return 0.46f + 0.34f * tri;
  };
  auto shade = [](float facet_angle, float tilt, float parity) {
    // Light from the upper left; a tilted facet facing it is bright, facing away is deep.
    const float facing = std::cos(facet_angle - (-2.3f));
    return Clamp01(0.62f + 0.42f * std::sin(tilt) * facing + parity);
  };
  ForEachMaskedCell(mask, [&](int x, int y, float m) {
    const float dx = x - cx, dy = y - cy;
    const float r = std::hypot(dx, dy) / radius;
    float angle = std::atan2(dy, dx);
    if (angle < 0) angle += 2 * kPi;
    const float rt = table_edge(angle), rs = star_edge(angle);
    float light;
    float line = 0;
    uint32_t facet;
    if (r < rt) {
      // The table: a broad soft reflection over a gentle gradient.
      light = 0.8f - 0.14f * (dx + dy) / (2 * radius) +
              0.1f * std::exp(-std::pow((dx * 0.6f - dy + radius * 0.15f) / (radius * 0.18f), 2.f));
      facet = 0;
      line = std::exp(-std::pow((rt - r) * radius / 2.2f, 2.f));
    } else if (r < rs) {
      const int index = static_cast<int>(angle / kOct);
      const float mid = (index + 0.5f) * kOct;
      light = shade(mid, 0.45f, index % 2 ? 0.06f : -0.04f);
      facet = 10 + index;
      line = std::max(std::exp(-std::pow((r - rt) * radius / 2.2f, 2.f)),
                      std::exp(-std::pow((rs - r) * radius / 2.2f, 2.f)));
    } else {
      constexpr float kStep = 2 * kPi / 32;
      const int index = static_cast<int>(angle / kStep);
      const bool lower = r > 0.91f;
      const float mid = (index + 0.5f) * kStep;
      light = shade(mid, lower ? 1.0f : 0.75f, (index % 2 ? 0.1f : -0.08f) + (lower ? -0.05f : 0));
      facet = 100 + index + (lower ? 32 : 0);
      const float within = angle / kStep - index;
      line = std::max(
          {std::exp(-std::pow(std::min(within, 1 - within) * kStep * r * radius / 1.8f, 2.f)),
           std::exp(-std::pow((r - rs) * radius / 2.2f, 2.f)),
           std::exp(-std::pow((r - 0.91f) * radius / 1.8f, 2.f))});
    }
    Rgb c = Mix(Hex(0x8E72CF), Hex(0xFDFBFF), light);
    // Fire: a few facets throw mint or rose light.
    const float fire = HashUnit(facet, 7, 91);
    if (facet != 0 && fire > 0.8f) c = Mix(c, Hex(0xC6F3E4), 0.45f);
    if (facet != 0 && fire < 0.1f) c = Mix(c, Hex(0xF7CDE6), 0.4f);
    c = Screen(c, Scale(Hex(0xFFFFFF), 0.55f * line));
    // The girdle's bright edge and a slight darkening just inside it.
    c = Scale(c, 1 - 0.18f * Smoothstep(0.94f, 0.99f, r));
    c = Screen(c,
               Scale(Hex(0xFFFFFF), 0.6f * std::exp(-std::pow((r - 0.995f) * radius / 3.f, 2.f))));
    img.Blend(x, y, c, m * 0.97f);
  });
  DropShadow(img, mask, 0, 26, 30, Hex(0x5C4790), 0.3f);
  Glint(img, cx - radius * 0.36f, cy - radius * 0.46f, 50, 0.95f);
  Glint(img, cx + radius * 0.52f, cy - radius * 0.2f, 24, 0.6f);
  Glint(img, cx - radius * 0.1f, cy + radius * 0.62f, 16, 0.45f);
}

}  // namespace

void AddCrystalAssets(std::vector<AssetJob>& jobs) {
  GlassSprite(jobs, "crystal-tile-lavender", 1565, 1030, {290, 118}, 20, kLavenderGlass, 21);
  GlassSprite(jobs, "crystal-tile-mint", 1566, 1032, {290, 118}, 20, kMintGlass, 22);
  GlassSprite(jobs, "crystal-row-mint", 2100, 640, {560, 62}, 18, kMintGlass, 23);
  GlassSprite(jobs, "crystal-row-pink", 2100, 640, {560, 62}, 18, kPinkGlass, 24);
  GlassSprite(jobs, "crystal-row-blue", 2100, 640, {560, 62}, 18, kBlueGlass, 25);
  GlassSprite(jobs, "crystal-pill-pink", 1940, 800, {120, 44}, 22, kPinkGlass, 26);
  GlassSprite(jobs, "crystal-pill-blue", 1950, 800, {120, 44}, 22, kBlueGlass, 27);
  GlassSprite(jobs, "crystal-nav", 2180, 690, {628, 80}, 24, kNavGlass, 28);
  jobs.push_back({"crystal-frame", 1430, 1100, DrawCrystalFrame});
  jobs.push_back({"crystal-power", 1024, 1024, DrawCrystalGem});
}

}  // namespace lumitrove::assets
