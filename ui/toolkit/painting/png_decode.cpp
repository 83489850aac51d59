#include "ui/toolkit/painting/png_decode.h"

#include <png.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace lumitrove::ui {
namespace {

// Where libpng reads the file from, what it said when it gave up, and the last thing it warned
// of (often the reason for the error: "Invalid IHDR data" follows the limit a width broke).
struct Reading {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  char error[160] = "";
  char warning[160] = "";
};

void ReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  if (n > reading->bytes.size() - reading->at) png_error(png, "the file ends early");
  std::memcpy(out, reading->bytes.data() + reading->at, n);
  reading->at += n;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
  std::snprintf(reading->error, sizeof reading->error, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
  std::snprintf(reading->warning, sizeof reading->warning, "%s", message);
}

// The rows, as straight 8-bit RGBA, into a new ARGB32 surface at `*out`. False when libpng gave
// up (the reason is in the Reading); `*out` may then hold a surface for the caller to free.
// Nothing here may need destroying: libpng leaves by longjmp.
bool ReadRows(png_structp png, png_infop info, cairo_surface_t** out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  // Palettes, grey levels, 16-bit channels and transparency chunks all become 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != width * 4) png_error(png, "not readable as RGBA");
  *out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                    static_cast<int>(height));
  if (cairo_surface_status(*out) != CAIRO_STATUS_SUCCESS) png_error(png, "no memory for it");
  uint8_t* data = cairo_image_surface_get_data(*out);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(*out));
  // An interlaced image is read a pass at a time into the same rows, each pass filling in more.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, data + y * stride, nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

// round(alpha * channel / 255), exactly, in any integer lanes wide enough for 65535.
template <typename T>
T TimesAlpha(T channel, T alpha) {
  const T t = channel * alpha + 0x80;
  return (t + (t >> 8)) >> 8;
}

// A row of straight RGBA bytes, in place, into premultiplied ARGB32 words in native order:
// two pixels at a time in 16-bit lanes.
void Premultiply(uint8_t* row, int width) {
  static_assert(std::endian::native == std::endian::little,
                "the lanes below put the word's bytes in little-endian order");
  using Bytes = uint8_t __attribute__((vector_size(8)));
  using Lanes = uint16_t __attribute__((vector_size(16)));
  constexpr Lanes kAlphaLanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    uint8_t* pixels = row + x * 4;
    Bytes in;
    std::memcpy(&in, pixels, sizeof in);
    const Lanes rgba = __builtin_convertvector(in, Lanes);
    const Lanes alpha = __builtin_shufflevector(rgba, rgba, 3, 3, 3, 3, 7, 7, 7, 7);
    const Lanes mixed = (TimesAlpha(rgba, alpha) & ~kAlphaLanes) | (rgba & kAlphaLanes);
    // The word alpha << 24 | red << 16 | green << 8 | blue lies in memory as b, g, r, a.
    const Bytes bgra = __builtin_convertvector(
        __builtin_shufflevector(mixed, mixed, 2, 1, 0, 3, 6, 5, 4, 7), Bytes);
    std::memcpy(pixels, &bgra, sizeof bgra);
  }
  if (x < width) {
    uint8_t* p = row + x * 4;
    const uint32_t a = p[3];
    const uint32_t word = a << 24 | TimesAlpha<uint32_t>(p[0], a) << 16 |
                          TimesAlpha<uint32_t>(p[1], a) << 8 | TimesAlpha<uint32_t>(p[2], a);
    std::memcpy(p, &word, sizeof word);
  }
}

}  // namespace

base::Result<SurfacePtr> DecodePng(std::span<const uint8_t> bytes) {
  Reading reading{.bytes = bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return base::Error("no memory to read it");
  }
  png_set_read_fn(png, &reading, ReadBytes);
  cairo_surface_t* rows = nullptr;
  const bool read = ReadRows(png, info, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  SurfacePtr surface(rows);
  if (!read) {
    return base::Error(*reading.warning ? std::string(reading.error) + " (" + reading.warning + ")"
                                        : std::string(reading.error));
  }
  uint8_t* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const int width = cairo_image_surface_get_width(surface.get());
  for (int y = 0; y < cairo_image_surface_get_height(surface.get()); ++y) {
    Premultiply(data + static_cast<size_t>(y) * stride, width);
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

base::Result<SurfacePtr> DecodePngFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return base::Error("cannot open the file");
  const std::streamoff size = file.tellg();
  if (size < 0) return base::Error("cannot read the file");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()))) {
    return base::Error("cannot read the file");
  }
  return DecodePng(bytes);
}

}  // namespace lumitrove::ui
