/*
 * Approximates a gaussian by averaging pixels over sliding windows, three times along rows and
 * columns. BlurSurface picks the resolution: small sigmas go straight to BlurInPlace, larger ones
 * through a shrunken copy that is blurred with a proportionally smaller sigma and stretched back
 * over the original. BlurInPlace takes its widths from BoxSizes and runs BoxPass on the raw bytes,
 * with one scratch line shared by the passes.
 */
#include "ui/toolkit/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ui/toolkit/cairo_util.h"

namespace lumitrove::ui {
namespace {

// Widths of three successive box blurs whose result approximates a gaussian of `sigma`.
void BoxSizes(double sigma, int sizes[3]) {
  const int n = 3;
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  // Widths must be odd so that a box is centred on its sample. For sigma 2, ideal is about 4.12,
  // so lower goes from 4 to 3 and upper is 5; m_ideal is 1.5, m rounds to 2, and the widths are 3,
  // 3, 5.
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
  // The line is copied because results overwrite samples that the window still has to read.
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
      // The sum starts as the window around sample 0; each step then adds the sample entering and
      // drops the one leaving, so the cost per sample doesn't grow with r. Adding half the width
      // rounds to nearest: a sum of 5 over width 3 gives 2.
      for (int i = -r; i <= r; ++i) sum += at(i, c);
      for (int i = 0; i < length; ++i) {
        base[i * step + c] = static_cast<uint8_t>((sum + width / 2) / width);
        sum += at(i + r + 1, c);
        sum -= at(i - r, c);
      }
    }
  }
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
    // Rows first, then columns: the second call swaps the two byte steps, so the same code walks
    // down the image.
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
  // Sigma below 6 gives 1 (full resolution), 10 gives 3, and 24 or more gives 8.
  const int factor = std::clamp(static_cast<int>(sigma / 3), 1, 8);
  if (factor == 1 || w < 2 * factor || h < 2 * factor) {
    BlurInPlace(surface, sigma, edges);
    return;
  }
  // Rounded up so the last partial block is covered: 100 pixels at factor 3 need 34.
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
  // Padding keeps the bilinear filter from mixing in transparency at the borders, and the source
  // operator replaces the sharp pixels instead of blending over them.
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_surface_flush(surface);
}

}  // namespace lumitrove::ui
