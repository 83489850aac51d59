#include "ui/toolkit/testing/png_file.h"

#include <png.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumitrove::ui::testing {
namespace {

// The rows of an ARGB32 surface into `png`, straight (cairo keeps colours premultiplied) and
// without alpha when `opaque`. False when libpng gave up.
bool WritePngRows(png_structp png, png_infop info, FILE* file, cairo_surface_t* surface,
                  bool opaque, std::vector<png_byte>& row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int channels = opaque ? 3 : 4;
  png_init_io(png, file);
  png_set_IHDR(png, info, w, h, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  row.resize(static_cast<size_t>(w) * channels);
  for (int y = 0; y < h; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = in[x];
      const int a = p >> 24;
      const auto straight = [a](int c) {
        return static_cast<png_byte>(a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a));
      };
      png_byte* out = &row[static_cast<size_t>(x) * channels];
      out[0] = straight((p >> 16) & 0xFF);
      out[1] = straight((p >> 8) & 0xFF);
      out[2] = straight(p & 0xFF);
      if (!opaque) out[3] = static_cast<png_byte>(a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

base::Status WriteSurfacePng(cairo_surface_t* surface, const std::string& path) {
  cairo_surface_flush(surface);
  if (!cairo_image_surface_get_data(surface) ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    return base::Error("not an image to write: " + path);
  }
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  bool opaque = true;
  for (int y = 0; y < h && opaque; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w && opaque; ++x) opaque = (in[x] >> 24) == 0xFF;
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return base::Error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row;
  const bool written = info && WritePngRows(png, info, file, surface, opaque, row);
  png_destroy_write_struct(&png, &info);
  const bool closed = fclose(file) == 0;
  if (!written || !closed) return base::Error("cannot write " + path);
  return base::Ok();
}

}  // namespace lumitrove::ui::testing
