#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/toolkit/painting/geometry.h"

// A small float raster toolkit for drawing the material images: scalar fields (masks, height
// maps), an RGBA image with source-over blending, gradient noise, cellular noise, blur and
// lighting. Everything is in image pixels; colours are sRGB channels 0 to 1.
//
// The painters show these images several times smaller than they are drawn, so their texture
// is worked out on a coarser grid: inside a `DetailScope` of divisor k, every field and image
// stores one cell per k x k pixels and drawing loops step by `PixelStep()` pixels. Coordinates
// stay in image pixels throughout, so a recipe reads the same at any divisor. When written, the
// colour of a cell fills its block while the coverage is interpolated, which keeps outlines
// smooth and lets the PNG compressor store a block as little more than one pixel.
namespace lumitrove::assets {

// Sets the divisor of the fields and images created on this thread while it lives.
class DetailScope {
 public:
  explicit DetailScope(int divisor);
  ~DetailScope();
  DetailScope(const DetailScope&) = delete;
  DetailScope& operator=(const DetailScope&) = delete;

 private:
  int previous_;
};

// The current divisor: how many pixels a drawing loop advances per sample.
int PixelStep();

// The weight of a grain of this wavelength (pixels) on the current grid: grain finer than a
// cell would average out over it on screen, so it is toned down instead of turning into
// blocky noise.
float FineDetail(float wavelength);

struct Rgb {
  float r = 0, g = 0, b = 0;
};

constexpr Rgb Hex(uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f};
}
Rgb Mix(Rgb a, Rgb b, float t);
Rgb Scale(Rgb c, float k);
Rgb Add(Rgb a, Rgb b);
Rgb Screen(Rgb a, Rgb b);

float Clamp01(float v);
float Smoothstep(float edge0, float edge1, float v);

// A scalar value per cell of `step()` x `step()` pixels; addressed in pixels.
class Field {
 public:
  Field() = default;
  Field(int width, int height, float fill = 0);
  int width() const { return width_; }
  int height() const { return height_; }
  int step() const { return step_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  float& at(int x, int y) { return v_[Cell(x, y)]; }
  float at(int x, int y) const { return v_[Cell(x, y)]; }
  // Bilinear between cells, clamped at the borders.
  float Sample(float x, float y) const;
  // One value per cell, row by row.
  std::vector<float>& values() { return v_; }
  const std::vector<float>& values() const { return v_; }

 private:
  size_t Cell(int x, int y) const { return static_cast<size_t>(y / step_) * columns_ + x / step_; }
  int width_ = 0, height_ = 0, step_ = 1, columns_ = 0, rows_ = 0;
  std::vector<float> v_;
};

// 8-bit straight (not premultiplied) RGBA, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Premultiplied RGBA, one value per cell of `PixelStep()` x `PixelStep()` pixels at creation;
// addressed in pixels.
class Image {
 public:
  Image(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Source-over of colour c with coverage alpha.
  void Blend(int x, int y, Rgb c, float alpha);
  // Places colour c with coverage alpha behind what the pixel already holds.
  void BlendUnder(int x, int y, Rgb c, float alpha);
  // Adds light: screen-blends c at strength k without changing alpha.
  void Glow(int x, int y, Rgb c, float k);
  // Multiplies the alpha (and so the colour) by k.
  void Fade(int x, int y, float k);
  float alpha(int x, int y) const { return px_[Index(x, y) + 3]; }
  Rgb color(int x, int y) const;  // unpremultiplied
  // Lets cairo draw over the image (vector art: lines, outlines, glyph-free shapes).
  void PaintCairo(const std::function<void(cairo_t*)>& draw);
  // The image as 8-bit straight RGBA, width() x height() pixels.
  Pixels ToPixels() const;

 private:
  size_t Index(int x, int y) const {
    return (static_cast<size_t>(y / step_) * columns_ + x / step_) * 4;
  }
  int width_, height_, step_, columns_, rows_;
  std::vector<float> px_;
};

// Writes `pixels` as an 8-bit RGBA PNG.
bool WritePng(const std::string& path, const Pixels& pixels);

// `pixels` reduced `factor` times in each direction: each pixel the area average of a block of
// factor x factor (fewer at the right and bottom edges when the size does not divide), weighted
// by coverage so that the clear pixels around an outline do not darken its edge.
Pixels Reduce(const Pixels& pixels, int factor);

// Calls draw(x, y, m) for every cell of `area` (clipped to the mask) that the mask covers,
// where m > 0 is the mask's coverage there, stepping by PixelStep().
template <typename F>
void ForEachMaskedCell(const Field& mask, const ui::Rect& area, F&& draw) {
  const int right = std::min<int>(mask.width(), area.right + 1);
  const int bottom = std::min<int>(mask.height(), area.bottom + 1);
  for (int y = std::max(0, static_cast<int>(area.top)); y < bottom; y += PixelStep()) {
    for (int x = std::max(0, static_cast<int>(area.left)); x < right; x += PixelStep()) {
      const float m = mask.at(x, y);
      if (m > 0) draw(x, y, m);
    }
  }
}
// The same over the whole mask.
template <typename F>
void ForEachMaskedCell(const Field& mask, F&& draw) {
  ForEachMaskedCell(mask, ui::Rect::FromLTWH(0, 0, mask.width(), mask.height()),
                    std::forward<F>(draw));
}

// Coverage of whatever `draw` fills or strokes on an alpha-only cairo surface.
Field Rasterize(int width, int height, const std::function<void(cairo_t*)>& draw);
// Adds a rounded rectangle with elliptical corners (radii rx, ry) as a cairo sub-path.
void RoundedRectPath(cairo_t* cr, const ui::Rect& rect, double rx, double ry);
// An anti-aliased rounded-rectangle mask; corners are elliptical with radii rx, ry.
Field RoundedRectMask(int width, int height, const ui::Rect& rect, double rx, double ry);
Field EllipseMask(int width, int height, const ui::Rect& bounds);
// Gaussian-like blur (three box passes in each direction).
Field Blur(const Field& field, float sigma);
// The rim of a slab cut with a bevel of about `depth` pixels over a mask: `ramp` is the mask
// blurred across half the bevel (0.5 on the outline), `height` rises from 0 outside to 1 on the
// face with a rounded shoulder, steep at the edge and flat on top.
struct Bevel {
  Field ramp;
  Field height;
};
Bevel BevelOver(const Field& mask, float depth);
// Height of a soft pillow over a mask: the bevel's height, 0 wherever the mask is.
Field Pillow(const Field& mask, float depth);

// Gradient noise in -1..1 with period one cell.
float Noise(float x, float y, uint32_t seed);
// Fractal sum of `octaves` noise layers, roughly in -1..1.
float Fbm(float x, float y, int octaves, uint32_t seed, float gain = 0.5f);
// Cellular noise: distances to the nearest and second-nearest feature point (cell units).
struct CellSample {
  float f1, f2;
  uint32_t id;
};
CellSample Cells(float x, float y, uint32_t seed);
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed);
float HashUnit(uint32_t x, uint32_t y, uint32_t seed);  // 0..1

// Directional lighting of a height field: the light comes from the upper left.
struct Lit {
  float diffuse;   // 0..1, 0.5-ish on flat ground
  float specular;  // 0..1
  float nx, ny;    // surface slope direction
};
Lit Light(const Field& height, int x, int y, float strength, float shininess);

}  // namespace lumitrove::assets
