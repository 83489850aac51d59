/*
 * Paints procedural textures into two grids of floats, the single-channel Field and the
 * premultiplied RGBA Image, and turns the result into 8-bit Pixels that can be reduced or written
 * as PNG. A DetailScope sets the step of the current thread, and both grids take it when they are
 * constructed, keeping one cell per step by step pixels while callers go on using full-size
 * coordinates. Masks, image and the loops that advance by PixelStep() therefore have to live under
 * the same scope. Shapes reach a Field through cairo, Blur and BevelOver turn them into ramps and
 * heights, and Light shades those heights. Noise, Fbm and Cells add texture from a seeded hash, so
 * equal seeds repeat the same pattern.
 */
#include "app/design/assets/raster.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/toolkit/painting/png_encode.h"

namespace lumitrove::assets {
namespace {

// Per thread, so a coarse scope on one thread leaves drawing on another alone; a new thread starts
// at full detail.
thread_local int current_step = 1;

}  // namespace

// Remembers the step it replaces, so scopes nest. The floor of 1 matters because the step is a
// divisor for the grid sizes and the increment of the drawing loops.
DetailScope::DetailScope(int divisor) : previous_(current_step) {
  current_step = std::max(1, divisor);
}
// Scopes must end in reverse order on the thread that opened them, or a stale step comes back.
DetailScope::~DetailScope() { current_step = previous_; }

int PixelStep() { return current_step; }

// Weight for a texture of this wavelength in pixels: full while a wave spans at least two cells,
// then falling in proportion, so detail too fine for the grid fades instead of aliasing.
// Wavelength 3 gives 1 at step 1 and 3 / 8 = 0.375 at step 4.
float FineDetail(float wavelength) { return std::min(1.f, wavelength / (2.f * current_step)); }

Rgb Mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// Multiplies what each colour leaves dark, so with channels in 0..1 the result is no darker than
// either input and does not pass 1.
Rgb Screen(Rgb a, Rgb b) {
  return {1 - (1 - a.r) * (1 - b.r), 1 - (1 - a.g) * (1 - b.g), 1 - (1 - a.b) * (1 - b.b)};
}

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// The edges may be given in falling order for a falling ramp: with 12 and 8, a value of 12 gives
// 0, 10 gives 0.5 and 8 gives 1. They must differ, since their distance is the divisor.
float Smoothstep(float e0, float e1, float v) {
  const float t = Clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Sizes round up so a partial last block still gets a cell: 1254 pixels at step 4 make 314
// columns. The members build on one another, so step_, columns_ and rows_ must stay declared ahead
// of v_.
Field::Field(int width, int height, float fill)
    : width_(width),
      height_(height),
      step_(PixelStep()),
      columns_((width + step_ - 1) / step_),
      rows_((height + step_ - 1) / step_),
      v_(static_cast<size_t>(columns_) * rows_, fill) {}

float Field::Sample(float x, float y) const {
  // A cell's value belongs to the pixel the drawing loops visit: its first one.
  x = std::clamp(x / step_, 0.f, columns_ - 1.f);
  // Positions outside the grid take the value of the nearest border cell.
  y = std::clamp(y / step_, 0.f, rows_ - 1.f);
  // Stops one short of the last column so x0 + 1 exists. With 5 columns at step 4, x = 16 becomes
  // 4, giving x0 = 3 and fx = 1, which lands exactly on the last cell. A single column uses cell 0
  // for both ends.
  const int x0 = std::min(static_cast<int>(x), std::max(columns_ - 2, 0));
  const int y0 = std::min(static_cast<int>(y), std::max(rows_ - 2, 0));
  const int x1 = std::min(x0 + 1, columns_ - 1);
  const int y1 = std::min(y0 + 1, rows_ - 1);
  auto cell = [this](int cx, int cy) { return v_[static_cast<size_t>(cy) * columns_ + cx]; };
  const float fx = x - x0, fy = y - y0;
  const float top = cell(x0, y0) + (cell(x1, y0) - cell(x0, y0)) * fx;
  const float bottom = cell(x0, y1) + (cell(x1, y1) - cell(x0, y1)) * fx;
  return top + (bottom - top) * fy;
}

// Four floats per cell, all zero: the image starts fully transparent.
Image::Image(int width, int height)
    : width_(width),
      height_(height),
      step_(PixelStep()),
      columns_((width + step_ - 1) / step_),
      rows_((height + step_ - 1) / step_),
      px_(static_cast<size_t>(columns_) * rows_ * 4, 0.f) {}

// Source-over: `c` is a straight colour and is multiplied by alpha here, because the cells hold
// premultiplied values. Red at 0.5 over an empty cell stores red 0.5 and coverage 0.5, which
// color() reads back as full red. Positions outside the image are ignored.
void Image::Blend(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  alpha = Clamp01(alpha);
  if (alpha <= 0) return;
  float* p = &px_[Index(x, y)];
  const float keep = 1 - alpha;
  p[0] = c.r * alpha + p[0] * keep;
  p[1] = c.g * alpha + p[1] * keep;
  p[2] = c.b * alpha + p[2] * keep;
  p[3] = alpha + p[3] * keep;
}

void Image::BlendUnder(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  alpha = Clamp01(alpha);
  if (alpha <= 0) return;
  float* p = &px_[Index(x, y)];
  const float through = alpha * (1 - p[3]);
  p[0] += c.r * through;
  p[1] += c.g * through;
  p[2] += c.b * through;
  p[3] += through;
}

// Screens `c` times `k` onto the straight colour and leaves coverage as it was, so light brightens
// what is painted without spreading into empty cells.
void Image::Glow(int x, int y, Rgb c, float k) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  float* p = &px_[Index(x, y)];
  const float a = p[3];
  if (a <= 0) return;
  for (int i = 0; i < 3; ++i) {
    // Undo the premultiplication before screening, then restore it; screening the stored value
    // would over-brighten half-covered cells.
    const float straight = p[i] / a;
    const float add = (&c.r)[i] * Clamp01(k);
    p[i] = (1 - (1 - straight) * (1 - add)) * a;
  }
}

// Scaling all four channels together lowers coverage while the straight colour stays the same.
void Image::Fade(int x, int y, float k) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  float* p = &px_[Index(x, y)];
  k = Clamp01(k);
  for (int i = 0; i < 4; ++i) p[i] *= k;
}

// Returns the straight colour, and a default Rgb for an empty cell, which has none to recover.
// Unlike the painting methods it does no bounds check, so the position must lie inside the image.
Rgb Image::color(int x, int y) const {
  const float* p = &px_[Index(x, y)];
  if (p[3] <= 0) return {};
  return {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
}

// Copies the whole image into a cairo surface, lets `draw` paint over it and copies everything
// back. The round trip rounds each channel to 8 bits, even where nothing was drawn: coverage of
// 0.001 comes back as 0. Grouping strokes into one call saves both time and precision.
void Image::PaintCairo(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns_, rows_);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(Clamp01(v) * 255.f)); };
  for (int y = 0; y < rows_; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < columns_; ++x) {
      const float* p = &px_[(static_cast<size_t>(y) * columns_ + x) * 4];
      // ARGB32 is premultiplied like the cells, with alpha in the top byte of a native-endian
      // word, so the channels move across without conversion.
      row[x] = (byte(p[3]) << 24) | (byte(p[0]) << 16) | (byte(p[1]) << 8) | byte(p[2]);
    }
  }
  // Cairo has to be told that the memory was written behind its back, and flushed below before the
  // memory is read again.
  cairo_surface_mark_dirty(surface);
  cairo_t* cr = cairo_create(surface);
  // Lets `draw` use full-size pixel coordinates and line widths at any step.
  cairo_scale(cr, 1.0 / step_, 1.0 / step_);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  for (int y = 0; y < rows_; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < columns_; ++x) {
      float* p = &px_[(static_cast<size_t>(y) * columns_ + x) * 4];
      p[0] = ((row[x] >> 16) & 0xFF) / 255.f;
      p[1] = ((row[x] >> 8) & 0xFF) / 255.f;
      p[2] = (row[x] & 0xFF) / 255.f;
      p[3] = (row[x] >> 24) / 255.f;
    }
  }
  cairo_surface_destroy(surface);
}

// Colour is taken from one cell rather than interpolated, because empty cells hold black and would
// darken soft edges.
Pixels Image::ToPixels() const {
  // Each output pixel takes the straight colour of its own cell, or of the most opaque of the
  // cells around it where its own is empty, and coverage interpolated between cell centres.
  const size_t cells = static_cast<size_t>(columns_) * rows_;
  std::vector<float> coverage(cells);
  std::vector<uint8_t> straight(cells * 3);
  auto byte = [](float v) { return static_cast<uint8_t>(Clamp01(v) * 255.f + 0.5f); };
  for (size_t i = 0; i < cells; ++i) {
    const float* p = &px_[i * 4];
    coverage[i] = p[3];
    if (p[3] > 0) {
      for (int c = 0; c < 3; ++c) straight[i * 3 + c] = byte(p[c] / p[3]);
    }
  }
  Pixels pixels{width_, height_, std::vector<uint8_t>(static_cast<size_t>(width_) * height_ * 4)};
  std::vector<uint8_t>& rgba = pixels.rgba;
  for (int y = 0; y < height_; ++y) {
    // Pixel centre measured in cells. At step 4, pixel 5 lies at 5.5 / 4 - 0.5 = 0.875, so it
    // takes 1/8 of cell 0 and 7/8 of cell 1. At step 1 the weight falls wholly on the pixel's own
    // cell.
    const float fy = (y + 0.5f) / step_ - 0.5f;
    // Floor, not a cast: the first pixels give negative positions such as -0.375, which a cast
    // would turn into 0 and a negative weight. The clamps below then repeat the border cell.
    const int y0 = static_cast<int>(std::floor(fy));
    const float ty = fy - y0;
    const size_t row0 = static_cast<size_t>(std::clamp(y0, 0, rows_ - 1)) * columns_;
    const size_t row1 = static_cast<size_t>(std::clamp(y0 + 1, 0, rows_ - 1)) * columns_;
    const size_t own_row = static_cast<size_t>(y / step_) * columns_;
    for (int x = 0; x < width_; ++x) {
      const float fx = (x + 0.5f) / step_ - 0.5f;
      const int x0 = static_cast<int>(std::floor(fx));
      const float tx = fx - x0;
      const size_t c0 = std::clamp(x0, 0, columns_ - 1), c1 = std::clamp(x0 + 1, 0, columns_ - 1);
      const size_t around[4] = {row0 + c0, row0 + c1, row1 + c0, row1 + c1};
      const float alpha = (coverage[around[0]] * (1 - tx) + coverage[around[1]] * tx) * (1 - ty) +
                          (coverage[around[2]] * (1 - tx) + coverage[around[3]] * tx) * ty;
      uint8_t* out = &rgba[(static_cast<size_t>(y) * width_ + x) * 4];
      out[3] = byte(alpha);
      if (out[3] == 0) continue;
      size_t source = own_row + x / step_;
      // Coverage this low rounds to 0 in 8 bits, so the cell's own colour is not worth trusting to
      // a pixel that its neighbours made visible.
      if (coverage[source] < 1.f / 512) {
        source = *std::max_element(std::begin(around), std::end(around),
                                   [&](size_t a, size_t b) { return coverage[a] < coverage[b]; });
      }
      std::copy_n(&straight[source * 3], 3, out);
    }
  }
  return pixels;
}

bool WritePng(const std::string& path, const Pixels& pixels) {
  const size_t row_bytes = static_cast<size_t>(pixels.width) * 4;
  // Unfiltered rows: the textures are noise to a row filter, so filters barely shrink them, and
  // undoing them was most of the time the application spent decoding. Over all the images this
  // decodes twice as fast for a twentieth more bytes.
  return ui::WritePngFile(
      path, pixels.width, pixels.height, /*alpha=*/true,
      {.compression_level = 6, .filter = PNG_FILTER_NONE},
      [&](int y, uint8_t* out) { std::copy_n(&pixels.rgba[y * row_bytes], row_bytes, out); });
}

// Averages factor by factor blocks; `factor` must be at least 1. Sizes round up, so the last row
// and column may come from smaller blocks, and `count` divides by the pixels really present. One
// opaque white pixel among three clear ones gives alpha 64 and colour 255, not a grey. A fully
// clear block stays zero.
Pixels Reduce(const Pixels& pixels, int factor) {
  const int w = (pixels.width + factor - 1) / factor;
  const int h = (pixels.height + factor - 1) / factor;
  Pixels out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Premultiplied sums over the block: colour weighted by coverage.
      double sum[4] = {0, 0, 0, 0};
      int count = 0;
      for (int by = y * factor; by < std::min(pixels.height, (y + 1) * factor); ++by) {
        for (int bx = x * factor; bx < std::min(pixels.width, (x + 1) * factor); ++bx) {
          const uint8_t* p = &pixels.rgba[(static_cast<size_t>(by) * pixels.width + bx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * double(p[3]);
          sum[3] += p[3];
          ++count;
        }
      }
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      o[3] = static_cast<uint8_t>(std::lround(sum[3] / count));
      if (sum[3] > 0) {
        for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::lround(sum[c] / sum[3]));
      }
    }
  }
  return out;
}

namespace {

// Adds an elliptical arc by scaling a unit circle. The path keeps its transformed points, so
// restoring the matrix before the fill does not alter the shape. The radii are kept above zero
// because cairo puts a context into an error state when its matrix cannot be inverted.
void CornerArc(cairo_t* cr, double cx, double cy, double rx, double ry, double a0, double a1) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, std::max(rx, 1e-3), std::max(ry, 1e-3));
  cairo_arc(cr, 0, 0, 1, a0, a1);
  cairo_restore(cr);
}

// Running box average over 2 * radius + 1 values, with the end values repeated beyond the line.
// Each step adds one value and drops one, so the cost does not grow with the radius. Radius 1
// turns 0 0 3 3 into 0 1 2 3. `in` and `out` must be separate buffers, since values behind the
// current position are read again when they leave the window.
void BoxBlurLine(const float* in, float* out, int n, int stride, int radius) {
  if (radius <= 0) {
    for (int i = 0; i < n; ++i) out[i * stride] = in[i * stride];
    return;
  }
  const float inv = 1.f / (2 * radius + 1);
  // Double keeps rounding errors from building up as the sum slides along a long line.
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += in[std::clamp(i, 0, n - 1) * stride];
  for (int i = 0; i < n; ++i) {
    out[i * stride] = static_cast<float>(sum) * inv;
    const int add = std::min(i + radius + 1, n - 1);
    const int sub = std::max(i - radius, 0);
    sum += in[add * stride] - in[sub * stride];
  }
}

}  // namespace

// Only alpha survives in an A8 surface, so the callback's colours do not matter, just its opacity
// and antialiasing. The result is coverage in 0..1.
Field Rasterize(int width, int height, const std::function<void(cairo_t*)>& draw) {
  Field f(width, height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, f.columns(), f.rows());
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 1.0 / f.step(), 1.0 / f.step());
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < f.rows(); ++y) {
    for (int x = 0; x < f.columns(); ++x) {
      f.values()[static_cast<size_t>(y) * f.columns() + x] = data[y * stride + x] / 255.f;
    }
  }
  cairo_surface_destroy(surface);
  return f;
}

// The arcs run clockwise on screen from the top right corner, and cairo joins each to the one
// before with a line, which makes the straight sides. Radii are capped at half the box, where the
// shape becomes an ellipse.
void RoundedRectPath(cairo_t* cr, const ui::Rect& r, double rx, double ry) {
  constexpr double kPi = std::numbers::pi;
  rx = std::min(rx, r.width() / 2);
  ry = std::min(ry, r.height() / 2);
  // Keeps cairo from drawing a line from an earlier current point to the first arc.
  cairo_new_sub_path(cr);
  CornerArc(cr, r.right - rx, r.top + ry, rx, ry, -kPi / 2, 0);
  CornerArc(cr, r.right - rx, r.bottom - ry, rx, ry, 0, kPi / 2);
  CornerArc(cr, r.left + rx, r.bottom - ry, rx, ry, kPi / 2, kPi);
  CornerArc(cr, r.left + rx, r.top + ry, rx, ry, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

Field RoundedRectMask(int width, int height, const ui::Rect& rect, double rx, double ry) {
  return Rasterize(width, height, [&](cairo_t* cr) {
    RoundedRectPath(cr, rect, rx, ry);
    cairo_fill(cr);
  });
}

Field EllipseMask(int width, int height, const ui::Rect& b) {
  return Rasterize(width, height, [&](cairo_t* cr) {
    CornerArc(cr, (b.left + b.right) / 2, (b.top + b.bottom) / 2, b.width() / 2, b.height() / 2, 0,
              2 * std::numbers::pi);
    cairo_fill(cr);
  });
}

// `sigma` is in pixels and is converted to cells, so a blur looks equally wide at any step: 10
// pixels at step 4 are 2.5 cells, which gives radius 2. Rows are blurred first, then columns; the
// swap after each pass leaves the newest result in `a`.
Field Blur(const Field& field, float sigma) {
  const int w = field.columns(), h = field.rows();
  sigma /= field.step();
  // Three box passes of this width approximate a Gaussian of sigma.
  const int radius = std::max(0, static_cast<int>(std::lround(std::sqrt(sigma * sigma + 1) - 0.5)));
  Field a = field, b = field;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      BoxBlurLine(&a.values()[static_cast<size_t>(y) * w], &b.values()[static_cast<size_t>(y) * w],
                  w, 1, radius);
    }
    std::swap(a, b);
  }
  for (int pass = 0; pass < 3; ++pass) {
    for (int x = 0; x < w; ++x) BoxBlurLine(&a.values()[x], &b.values()[x], h, w, radius);
    std::swap(a, b);
  }
  return a;
}

Bevel BevelOver(const Field& mask, float depth) {
  Bevel bevel{Blur(mask, depth / 2), Field(mask.width(), mask.height())};
  for (size_t i = 0; i < bevel.height.values().size(); ++i) {
    bevel.height.values()[i] = std::sqrt(Smoothstep(0.5f, 1.f, bevel.ramp.values()[i]));
  }
  return bevel;
}

// Multiplying by the mask flattens places outside the outline where the blur still exceeds 0.5, as
// in a narrow notch.
Field Pillow(const Field& mask, float depth) {
  Field out = BevelOver(mask, depth).height;
  for (size_t i = 0; i < out.values().size(); ++i) out.values()[i] *= mask.values()[i];
  return out;
}

// Unsigned arithmetic wraps by definition, so the result is repeatable. Changing a constant here
// changes all the noise built on it.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// Uses 24 bits, which a float holds exactly, so the result stays below 1 instead of rounding up to
// it.
float HashUnit(uint32_t x, uint32_t y, uint32_t seed) {
  return (Hash(x, y, seed) & 0xFFFFFF) / static_cast<float>(0x1000000);
}

// Gradient noise: each lattice corner gets a unit direction from the hash, and the four slopes are
// blended. The value is 0 at whole coordinates, so sampling only there yields nothing.
float Noise(float x, float y, uint32_t seed) {
  // Floor keeps the pattern continuous across zero, where a cast would round negative positions
  // the other way.
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float dx = x - fx, dy = y - fy;
  auto grad = [seed](int cx, int cy, float px, float py) {
    const uint32_t h = Hash(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed);
    const float angle = (h & 0xFFFF) * (2 * std::numbers::pi_v<float> / 65536.f);
    return std::cos(angle) * px + std::sin(angle) * py;
  };
  // This fade has zero first and second derivatives at both ends, so no creases show along cell
  // borders.
  const float u = dx * dx * dx * (dx * (dx * 6 - 15) + 10);
  const float v = dy * dy * dy * (dy * (dy * 6 - 15) + 10);
  const float n00 = grad(ix, iy, dx, dy);
  const float n10 = grad(ix + 1, iy, dx - 1, dy);
  const float n01 = grad(ix, iy + 1, dx, dy - 1);
  const float n11 = grad(ix + 1, iy + 1, dx - 1, dy - 1);
  const float top = n00 + (n10 - n00) * u;
  const float bottom = n01 + (n11 - n01) * u;
  // Unit gradients reach about 0.707 at most in two dimensions; this stretches the range to
  // roughly -1..1.
  return (top + (bottom - top) * v) * 1.41f;
}

// Sums octaves of falling weight and divides by the total weight, so the range stays that of Noise
// whatever the count. Three octaves at gain 0.5 weigh 1 + 0.5 + 0.25 = 1.75. At least one octave
// is needed, or the division is 0 / 0.
float Fbm(float x, float y, int octaves, uint32_t seed, float gain) {
  float sum = 0, amplitude = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * Noise(x, y, seed + i * 101);
    norm += amplitude;
    amplitude *= gain;
    // Rotate between octaves so the grid never lines up.
    const float nx = 1.6f * x - 1.2f * y + 17.3f;
    // The matrix turns by about 37 degrees and doubles the frequency, as 1.6 and 1.2 form a vector
    // of length 2. Both new coordinates must come from the old pair, hence the temporaries.
    const float ny = 1.2f * x + 1.6f * y - 9.1f;
    x = nx;
    y = ny;
  }
  return sum / norm;
}

// Scatters one hashed point in each lattice cell and searches the 3 by 3 cells around the position
// for the distances to the nearest point and the next. The starting 9 exceeds the largest distance
// possible there, about 2.83, so both get replaced.
CellSample Cells(float x, float y, uint32_t seed) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  CellSample s{9, 9, 0};
  for (int oy = -1; oy <= 1; ++oy) {
    for (int ox = -1; ox <= 1; ++ox) {
      const uint32_t cx = static_cast<uint32_t>(ix + ox), cy = static_cast<uint32_t>(iy + oy);
      const float px = ix + ox + HashUnit(cx, cy, seed);
      const float py = iy + oy + HashUnit(cx, cy, seed + 1);
      const float d = std::hypot(px - x, py - y);
      if (d < s.f1) {
        // The former nearest becomes second, so this must happen before f1 is overwritten.
        s.f2 = s.f1;
        s.f1 = d;
        s.id = Hash(cx, cy, seed + 2);
      } else if (d < s.f2) {
        s.f2 = d;
      }
    }
  }
  return s;
}

// Takes a pixel position, not a cell index. A flat spot gives diffuse 0.64, the light's z part,
// and a highlight of about 0.906 raised to `shininess`, 0.05 at 30. Shade in the plush assets is
// tuned to that 0.64 to show its base colour, so moving the light shifts those colours too.
Lit Light(const Field& h, int x, int y, float strength, float shininess) {
  // Slopes per pixel from the neighbouring cells, so the relief reads the same at any divisor.
  const int s = h.step();
  // At the borders the difference becomes one-sided, which halves the slope there but keeps reads
  // inside the field.
  const int x0 = std::max(x - s, 0), x1 = std::min(x + s, h.width() - 1);
  const int y0 = std::max(y - s, 0), y1 = std::min(y + s, h.height() - 1);
  strength /= s;
  const float gx = (h.at(x1, y) - h.at(x0, y)) * strength;
  const float gy = (h.at(x, y1) - h.at(x, y0)) * strength;
  // Normal of the surface z = height, and a light from the upper left, slightly in front.
  float nx = -gx, ny = -gy, nz = 1;
  const float nl = 1 / std::sqrt(nx * nx + ny * ny + nz * nz);
  nx *= nl;
  ny *= nl;
  nz *= nl;
  constexpr float kLx = -0.45f, kLy = -0.62f, kLz = 0.64f;
  const float diffuse = std::max(0.f, nx * kLx + ny * kLy + nz * kLz);
  // Half vector between the light and a viewer straight above.
  const float hx = kLx, hy = kLy, hz = kLz + 1;
  const float hl = 1 / std::sqrt(hx * hx + hy * hy + hz * hz);
  const float nh = std::max(0.f, (nx * hx + ny * hy + nz * hz) * hl);
  return {diffuse, std::pow(nh, shininess), nx, ny};
}

}  // namespace lumitrove::assets
