#include "ui/toolkit/painting/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumitrove::ui {
namespace {

// Widths of three successive box blurs whose result approximates a gaussian of `sigma`.
void BoxSizes(double sigma, int sizes[3]) {
  const int n = 3;
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) lower--;
  const int upper = lower + 2;
  const double m_ideal =
      (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
  const int m = static_cast<int>(std::lround(m_ideal));
  for (int i = 0; i < n; ++i) sizes[i] = i < m ? lower : upper;
}

// One box blur of radius r along `lines` lines of `length` samples with `channels` bytes per
// sample, samples `step` bytes apart and lines `line_step` bytes apart.
void BoxPass(uint8_t* data, int lines, int length, int channels, int step, int line_step, int r,
             BlurEdges edges, std::vector<uint32_t>& line) {
  if (r <= 0 || length <= 0) return;
  const uint32_t width = 2 * r + 1;
  line.resize(static_cast<size_t>(length) * channels);
  for (int l = 0; l < lines; ++l) {
    uint8_t* base = data + static_cast<ptrdiff_t>(l) * line_step;
    for (int i = 0; i < length; ++i) {
      for (int c = 0; c < channels; ++c) line[i * channels + c] = base[i * step + c];
    }
    const bool clamp = edges == BlurEdges::kClamp;
    auto at = [&](int i, int c) -> uint32_t {
      if (i < 0) return clamp ? line[c] : 0;
      if (i >= length) return clamp ? line[(length - 1) * channels + c] : 0;
      return line[i * channels + c];
    };
    for (int c = 0; c < channels; ++c) {
      uint32_t sum = 0;
      for (int i = -r; i <= r; ++i) sum += at(i, c);
      for (int i = 0; i < length; ++i) {
        base[i * step + c] = static_cast<uint8_t>((sum + width / 2) / width);
        sum += at(i + r + 1, c);
        sum -= at(i - r, c);
      }
    }
  }
}

// How many times coarser than the surface large sigmas are blurred.
int Reduction(double sigma) { return std::clamp(static_cast<int>(sigma / 3), 1, 8); }

// How far, in the surface's pixels, BlurSurface carries a pixel's value: the three box passes,
// and at a reduced resolution the filters that shrink and enlarge the surface too.
int Reach(double sigma) {
  const int factor = Reduction(sigma);
  int sizes[3];
  BoxSizes(sigma / factor, sizes);
  int reach = 0;
  for (int size : sizes) reach += (size - 1) / 2;
  return factor == 1 ? reach : factor * (reach + 3) + 2;
}

// Rows (or columns) [first, first + cut) that can go: a band of a long side, starting where the
// corners and the blur's reach end, leaving one row of the band. Removing a whole number of the
// coarsest blur's pixels keeps the rows after it on the same grid.
struct Cut {
  int first = 0;
  int count = 0;
};
Cut StraightBand(double start, double end, int reach) {
  constexpr int kGrid = 8;
  const int first = static_cast<int>(std::ceil(start)) + reach;
  const int last = static_cast<int>(std::floor(end)) - reach;  // exclusive
  const int count = (last - first - 1) / kGrid * kGrid;
  return count > 0 ? Cut{first, count} : Cut{};
}

void BlurInPlace(cairo_surface_t* surface, double sigma, BlurEdges edges) {
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int channels = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8 ? 1 : 4;
  int sizes[3];
  BoxSizes(sigma, sizes);
  std::vector<uint32_t> line;
  for (int size : sizes) {
    const int r = (size - 1) / 2;
    BoxPass(data, h, w, channels, channels, stride, r, edges, line);
    BoxPass(data, w, h, channels, stride, channels, r, edges, line);
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace

void BlurSurface(cairo_surface_t* surface, double sigma, BlurEdges edges) {
  if (sigma < 0.3 || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int factor = Reduction(sigma);
  if (factor == 1 || w < 2 * factor || h < 2 * factor) {
    BlurInPlace(surface, sigma, edges);
    return;
  }
  const int sw = (w + factor - 1) / factor;
  const int sh = (h + factor - 1) / factor;
  SurfacePtr small(cairo_image_surface_create(cairo_image_surface_get_format(surface), sw, sh));
  {
    CairoPtr cr(cairo_create(small.get()));
    cairo_scale(cr.get(), 1.0 / factor, 1.0 / factor);
    cairo_set_source_surface(cr.get(), surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
  }
  BlurInPlace(small.get(), sigma / factor, edges);
  CairoPtr cr(cairo_create(surface));
  cairo_scale(cr.get(), factor, factor);
  cairo_set_source_surface(cr.get(), small.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_surface_flush(surface);
}

SurfacePtr BlurredRRectMask(int width, int height, const RRect& shape, double sigma) {
  const RRect rr = shape.Normalized();
  const BorderRadius& k = rr.radius;
  const int reach = sigma < 0.3 ? 0 : Reach(sigma);
  const Cut rows =
      StraightBand(rr.rect.top + std::max(k.top_left.y, k.top_right.y),
                   rr.rect.bottom - std::max(k.bottom_left.y, k.bottom_right.y), reach);
  const Cut cols = StraightBand(rr.rect.left + std::max(k.top_left.x, k.bottom_left.x),
                                rr.rect.right - std::max(k.top_right.x, k.bottom_right.x), reach);
  const int short_w = width - cols.count, short_h = height - rows.count;
  SurfacePtr blurred(cairo_image_surface_create(CAIRO_FORMAT_A8, short_w, short_h));
  {
    CairoPtr cr(cairo_create(blurred.get()));
    const Rect r = rr.rect;
    Path()
        .AddRRect({Rect{r.left, r.top, r.right - cols.count, r.bottom - rows.count}, k})
        .Apply(cr.get());
    cairo_fill(cr.get());
  }
  BlurSurface(blurred.get(), sigma);
  if (rows.count == 0 && cols.count == 0) return blurred;

  // The shortened mask with its band's first row and column repeated `count` times over.
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  cairo_surface_flush(blurred.get());
  const uint8_t* in = cairo_image_surface_get_data(blurred.get());
  const int in_stride = cairo_image_surface_get_stride(blurred.get());
  uint8_t* out = cairo_image_surface_get_data(mask.get());
  const int out_stride = cairo_image_surface_get_stride(mask.get());
  const int left = cols.count ? cols.first : short_w;
  for (int y = 0; y < height; ++y) {
    const int from = y < rows.first || rows.count == 0 ? y : std::max(rows.first, y - rows.count);
    const uint8_t* src = in + static_cast<ptrdiff_t>(from) * in_stride;
    uint8_t* dst = out + static_cast<ptrdiff_t>(y) * out_stride;
    std::memcpy(dst, src, left);
    if (cols.count == 0) continue;
    std::memset(dst + left, src[left], cols.count);
    std::memcpy(dst + left + cols.count, src + left, short_w - left);
  }
  cairo_surface_mark_dirty(mask.get());
  return mask;
}

}  // namespace lumitrove::ui
