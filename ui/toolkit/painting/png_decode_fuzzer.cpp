// PNG decoding: whatever the bytes, decoding never crashes or leaks, and an image it gives is
// premultiplied (no channel above its pixel's alpha).
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "ui/toolkit/painting/png_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = lumitrove::ui::DecodePng(std::span(data, size));
  if (!image.ok()) return 0;
  cairo_surface_t* surface = image->get();
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
      std::uint32_t p;
      std::memcpy(&p, pixels + y * stride + x * 4, sizeof p);
      const std::uint32_t a = p >> 24;
      if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a) std::abort();
    }
  }
  return 0;
}
