#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/design/assets/raster.h"

namespace lumitrove::assets {

// One image of the application: its file stem under assets/images/, its size, how to draw it
// and the divisor of its texture grid (see DetailScope). Every run draws the same pixels.
struct AssetJob {
  std::string name;
  int width;
  int height;
  std::function<void(Image&)> draw;
  // The material sprites are shown at a third of their size or less; line art keeps every pixel.
  int divisor = 4;
};

// The grainy page backgrounds (leather, paper) cover the whole window and may be shown at their
// full size or larger, so their grain gets a finer grid than the sprites'; the soft pages keep
// the sprites' grid.
inline constexpr int kPageDivisor = 3;

void AddPlushAssets(std::vector<AssetJob>& jobs);
void AddSatinAssets(std::vector<AssetJob>& jobs);
void AddCrystalAssets(std::vector<AssetJob>& jobs);
void AddNatureAssets(std::vector<AssetJob>& jobs);
void AddPaperAssets(std::vector<AssetJob>& jobs);
void AddLeatherAssets(std::vector<AssetJob>& jobs);
void AddIllustrationAssets(std::vector<AssetJob>& jobs);

// Every image, in a fixed order.
std::vector<AssetJob> AllAssets();

// The factors an image is also written reduced by: 2, 4 and 8, as long as the reduced copy
// keeps 64 pixels on its shorter side, for images of 512 pixels or more whose texture is worked
// out on a grid coarser than their pixels. Line art (divisor 1) has none: its thin lines would
// come out of a level softer than out of the full image.
std::vector<int> ReductionsOf(const AssetJob& job);

// Shared steps of the material recipes.

// The sprite rectangle of `name` in any of the material tables; aborts on an unknown name,
// since a missing entry is a fault of the generator itself.
ui::Rect SpriteRectOf(const std::string& name);

// Blends a soft shadow of `mask` moved by (dx, dy) and blurred by sigma under what the image
// already holds (only where the image is still transparent-ish it shows).
void DropShadow(Image& image, const Field& mask, float dx, float dy, float sigma, Rgb color,
                float opacity);

// A dashed stitch line along a rounded rectangle: thread coverage and the holes' shadow.
struct Stitches {
  Field thread;
  Field shadow;
};
Stitches StitchLine(int width, int height, const ui::Rect& rect, double rx, double ry, double dash,
                    double gap, double thread_width);

// The elliptical corner radii that make a sprite's corners look circular with `radius`
// logical pixels once its rectangle is stretched onto a box of `box` logical pixels.
struct Radii {
  double rx, ry;
};
Radii CornerRadiiFor(const ui::Rect& rect, ui::Size box, double radius);

}  // namespace lumitrove::assets
