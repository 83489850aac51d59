/*
 * Gathers the image jobs of all recipes into one list and gives those recipes their shared steps:
 * sprite lookup, shadows, stitching and corner radii.
 */
#include "app/design/assets/asset_catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/design/material_sprites.h"

namespace lumitrove::assets {

std::vector<AssetJob> AllAssets() {
  std::vector<AssetJob> jobs;
  AddPlushAssets(jobs);
  AddSatinAssets(jobs);
  AddCrystalAssets(jobs);
  AddNatureAssets(jobs);
  AddPaperAssets(jobs);
  AddLeatherAssets(jobs);
  AddIllustrationAssets(jobs);
  return jobs;
}

std::vector<int> ReductionsOf(const AssetJob& job) {
  std::vector<int> factors;
  if (job.divisor <= 1 || std::max(job.width, job.height) < 512) return factors;
  for (int factor : {2, 4, 8}) {
    // With divisor 4, a 1024x512 image gets 2, 4 and 8, since 512 / 8 is exactly 64; a 1024x300
    // one stops at 4, since 300 / 8 gives 37.
    if (std::min(job.width, job.height) / factor >= 64) factors.push_back(factor);
  }
  return factors;
}

ui::Rect SpriteRectOf(const std::string& name) {
  // The first table that knows the name wins, so the order matters if two share one.
  if (auto r = app::FindSprite(app::kCrystalSprites, name)) return *r;
  if (auto r = app::FindSprite(app::kPlushSprites, name)) return *r;
  if (auto r = app::FindSprite(app::kPreviewSprites, name)) return *r;
  std::fprintf(stderr, "asset generator: no sprite rectangle for %s\n", name.c_str());
  std::abort();
}

void DropShadow(Image& image, const Field& mask, float dx, float dy, float sigma, Rgb color,
                float opacity) {
  const Field soft = Blur(mask, sigma);
  for (int y = 0; y < image.height(); y += PixelStep()) {
    for (int x = 0; x < image.width(); x += PixelStep()) {
      // Sampling at (x - dx, y - dy) is what moves the shadow by (+dx, +dy).
      image.BlendUnder(x, y, color, soft.Sample(x - dx, y - dy) * opacity);
    }
  }
}

Stitches StitchLine(int width, int height, const ui::Rect& rect, double rx, double ry, double dash,
                    double gap, double thread_width) {
  auto stroke = [&](double dy, double line_width) {
    return Rasterize(width, height, [&](cairo_t* cr) {
      cairo_translate(cr, 0, dy);
      RoundedRectPath(cr, rect, rx, ry);
      const double pattern[] = {dash, gap};
      cairo_set_dash(cr, pattern, 2, 0);
      // Round caps lengthen each dash by half the line width at both ends: a gap of 6 with a
      // thread of 2 shows as 4.
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_width(cr, line_width);
      cairo_stroke(cr);
    });
  };
  return {stroke(0, thread_width), Blur(stroke(thread_width * 0.6, thread_width * 1.5),
                                        static_cast<float>(thread_width * 0.5))};
}

Radii CornerRadiiFor(const ui::Rect& rect, ui::Size box, double radius) {
  // A 300x200 rectangle shown on a 100x100 box with radius 10 gives 30 and 20, which the stretch
  // shrinks back to 10 each way. Neither side of the box may be zero.
  return {radius * rect.width() / box.width, radius * rect.height() / box.height};
}

}  // namespace lumitrove::assets
