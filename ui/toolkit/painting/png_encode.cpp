/*
 * Writes 8-bit PNG files through libpng, one row at a time, asking a callback for the samples of
 * each row. WriteSurfacePng supplies such a callback for a cairo surface, turning premultiplied
 * pixels back into straight ones, after a scan that decides whether alpha is needed. WritePngFile
 * owns the file and libpng's structures, and WriteRows makes the calls that may leave by longjmp.
 */
#include "ui/toolkit/painting/png_encode.h"

#include <png.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

namespace lumitrove::ui {
namespace {

// The header gives the filter masks as plain numbers because it does not include png.h; this ties
// them to libpng's constants.
static_assert(PNG_FILTER_NONE == PngEncoding{}.filter && PNG_FILTER_SUB == kQuickPng.filter);

bool WriteRows(png_structp png, png_infop info, FILE* file, int width, int height, bool alpha,
               const PngEncoding& encoding, const std::function<void(int, uint8_t*)>& row,
               std::vector<png_byte>& samples) {
  // Errors in the calls below jump back here. The sample buffer belongs to the caller, so a jump
  // skips no vector's destructor and the memory is still freed.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, encoding.compression_level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, encoding.filter);
  png_write_info(png, info);
  samples.resize(static_cast<size_t>(width) * (alpha ? 4 : 3));
  for (int y = 0; y < height; ++y) {
    row(y, samples.data());
    png_write_row(png, samples.data());
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

bool WritePngFile(const std::string& path, int width, int height, bool alpha,
                  const PngEncoding& encoding, const std::function<void(int, uint8_t*)>& row) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> samples;
  const bool written =
      info && WriteRows(png, info, file, width, height, alpha, encoding, row, samples);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
  const bool closed = fclose(file) == 0;
  return written && closed;
}

bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path,
                     const PngEncoding& encoding) {
  cairo_surface_flush(surface);
  // There is no pixel data for a surface that is not an image.
  if (!cairo_image_surface_get_data(surface) ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    return false;
  }
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // The first pixel that is not opaque ends both loops.
  bool opaque = true;
  for (int y = 0; y < h && opaque; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w && opaque; ++x) opaque = (in[x] >> 24) == 0xFF;
  }
  const int channels = opaque ? 3 : 4;
  // Straight colours (cairo keeps them premultiplied), without alpha when opaque.
  const auto row = [&](int y, uint8_t* out) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x, out += channels) {
      const uint32_t p = in[x];
      const int a = p >> 24;
      // Divides by alpha, rounding to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128.
      // Zero alpha would divide by zero, and a channel above its alpha would pass 255.
      const auto straight = [a](int c) {
        return static_cast<uint8_t>(a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a));
      };
      out[0] = straight((p >> 16) & 0xFF);
      out[1] = straight((p >> 8) & 0xFF);
      out[2] = straight(p & 0xFF);
      if (!opaque) out[3] = static_cast<uint8_t>(a);
    }
  };
  return WritePngFile(path, w, h, !opaque, encoding, row);
}

}  // namespace lumitrove::ui
