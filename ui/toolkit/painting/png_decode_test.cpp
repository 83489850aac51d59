/*
 * Encodes small PNG files in memory with libpng, decodes them with DecodePng and compares the
 * result, pixel for pixel, with what cairo's own reader makes of the same bytes. Encode builds a
 * file for each PngKind, DecodeWithCairo gives the reference surface, and Pixels flattens both
 * surfaces so that row padding plays no part. The later tests change an encoded file through
 * Edited, using ChunkData to find the bytes to alter, and expect a refusal with a reason in its
 * text.
 */
#include "ui/toolkit/painting/png_decode.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumitrove::ui {
namespace {

// One kind of PNG file: its colour type, bit depth and interlacing, at a size whose width is odd
// so that a row ends with a single pixel.
struct PngKind {
  const char* name;
  int color_type;
  int bit_depth;
  bool interlaced = false;
  int width = 37;
  int height = 9;
};

// libpng calls this for each piece of output it has ready; the io pointer is the vector that
// Encode registered with png_set_write_fn.
void Append(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// A file of `kind` whose samples run through every value: each byte of a row is a different
// mix of its column and row, so every alpha meets many colours.
std::vector<uint8_t> Encode(const PngKind& kind) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here. ADD_FAILURE records
  // it without leaving the function, as the ASSERT macros need a function that returns void.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "cannot encode " << kind.name;
    return {};
  }
  png_set_write_fn(png, &file, Append, nullptr);
  png_set_IHDR(png, info, kind.width, kind.height, kind.bit_depth, kind.color_type,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  constexpr int kColours = 16;
  if (kind.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[kColours];
    png_byte alphas[kColours];
    for (int i = 0; i < kColours; ++i) {
      // Entry 15 is (255, 60, 105) with alpha 240. Entry 0 is wholly transparent and no entry is
      // wholly opaque, so each palette colour goes through premultiplication.
      palette[i] = {static_cast<png_byte>(i * 17), static_cast<png_byte>(255 - i * 13),
                    static_cast<png_byte>(i * 7 % 256)};
      alphas[i] = static_cast<png_byte>(i * 16);
    }
    png_set_PLTE(png, info, palette, kColours);
    png_set_tRNS(png, info, alphas, kColours, nullptr);
  }
  png_write_info(png, info);
  // The size comes from libpng because samples may be packed: 37 grey pixels of 4 bits take 19
  // bytes, while 37 RGBA pixels of 16 bits a channel take 296.
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  // Seven passes for Adam7, else one. Each pass must be given every full row again and libpng
  // picks out the pixels it needs, so a row's bytes may depend only on i and y, not on the pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < kind.height; ++y) {
      for (size_t i = 0; i < row.size(); ++i) {
        // The sum wraps to a byte. In row 0 the first RGBA pixel is 0, 90, 180 and 270 - 256 = 14:
        // colours far above their alpha, which premultiplying has to bring down.
        const auto value = static_cast<png_byte>(i * 37 + y * 91 + (i % 4) * 53);
        // A palette index has to stay below the 16 entries written above.
        row[i] = kind.color_type == PNG_COLOR_TYPE_PALETTE ? value % kColours : value;
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// The same file through cairo's own reader, in ARGB32.
SurfacePtr DecodeWithCairo(const std::vector<uint8_t>& file) {
  struct Cursor {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
  } cursor{&file};
  SurfacePtr read(cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int n) {
        auto* c = static_cast<Cursor*>(closure);
        // The cursor never passes the end, so the subtraction cannot wrap; asking for more than is
        // left makes cairo report a read error.
        if (n > c->bytes->size() - c->at) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, c->bytes->data() + c->at, n);
        c->at += n;
        return CAIRO_STATUS_SUCCESS;
      },
      &cursor));
  const int w = cairo_image_surface_get_width(read.get());
  const int h = cairo_image_surface_get_height(read.get());
  // Cairo's reader may choose another format, such as RGB24 for a file without alpha, whose top
  // byte is undefined. Painting it into ARGB32 sets that byte to 255, so that whole words can be
  // compared.
  SurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  CairoPtr cr(cairo_create(argb.get()));
  cairo_set_source_surface(cr.get(), read.get(), 0, 0);
  // SOURCE replaces the destination, alpha included, instead of blending over it.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_surface_flush(argb.get());
  return argb;
}

// Copies the rows without the padding that the stride may add, so pixel (x, y) is at y * width +
// x. The surface must have four bytes a pixel.
std::vector<uint32_t> Pixels(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&pixels[static_cast<size_t>(y) * w],
                data + y * cairo_image_surface_get_stride(surface), w * sizeof(uint32_t));
  }
  return pixels;
}

// Only the TEST_P below uses this fixture. The plain TESTs share its name but run on gtest's base
// class, and the instantiated suite is registered under the prefix Kinds, so the two do not clash.
class PngDecodeTest : public ::testing::TestWithParam<PngKind> {};

TEST_P(PngDecodeTest, GivesThePixelsCairosReaderGives) {
  const PngKind& kind = GetParam();
  const std::vector<uint8_t> file = Encode(kind);
  base::Result<SurfacePtr> decoded = DecodePng(file);
  // The checks up to the height are ASSERTs because the code after them dereferences the surface
  // and indexes both pixel vectors by its size.
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  ASSERT_EQ(cairo_image_surface_get_format(decoded->get()), CAIRO_FORMAT_ARGB32);
  ASSERT_EQ(cairo_image_surface_get_width(decoded->get()), kind.width);
  ASSERT_EQ(cairo_image_surface_get_height(decoded->get()), kind.height);
  const SurfacePtr reference = DecodeWithCairo(file);
  const std::vector<uint32_t> got = Pixels(decoded->get()), want = Pixels(reference.get());
  for (size_t i = 0; i < got.size(); ++i) {
    // Equality is exact, so the rounding in premultiplication has to agree with cairo's to the
    // last bit.
    ASSERT_EQ(got[i], want[i]) << "pixel " << i % kind.width << ", " << i / kind.width;
  }
}

// A width of 37 gives the decoder 18 pairs of pixels and a single one, and 301 gives 150 pairs and
// a single one; one_pixel skips the paired loop and runs the single-pixel step alone. The lambda
// turns each name into the end of a test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngDecodeTest,
    ::testing::Values(PngKind{"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8},
                      PngKind{"rgba_wide", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 301, 5},
                      PngKind{"rgb", PNG_COLOR_TYPE_RGB, 8},
                      PngKind{"grey", PNG_COLOR_TYPE_GRAY, 8},
                      PngKind{"grey_4bit", PNG_COLOR_TYPE_GRAY, 4},
                      PngKind{"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                      PngKind{"palette_with_transparency", PNG_COLOR_TYPE_PALETTE, 8},
                      PngKind{"rgba_16bit", PNG_COLOR_TYPE_RGB_ALPHA, 16},
                      PngKind{"rgba_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
                      PngKind{"one_pixel", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The file's bytes with `edit` applied to them.
template <typename Edit>
std::vector<uint8_t> Edited(Edit edit) {
  std::vector<uint8_t> file = Encode({"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8});
  edit(file);
  return file;
}

// Where a chunk's data starts (after its length and type), or the file's end.
size_t ChunkData(const std::vector<uint8_t>& file, const char* type) {
  // The first chunk follows the 8-byte signature. The loop goes on only while a length and a type
  // can still be read.
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at + 8;
    // Besides its data a chunk has 12 bytes: length, type and CRC, four each. IHDR, with 13 bytes
    // of data, starts at 8, so the next chunk starts at 33.
    at += 12 + length;
  }
  return file.size();
}

TEST(PngDecodeTest, RefusesWhatIsNotAWholeSoundImage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // The GIF case has 12 bytes, enough for the signature to be read, so it fails on content and not
  // on length. The damaged case changes one byte of IDAT and leaves the chunk's CRC as it was,
  // which no longer matches.
  const Case cases[] = {
      {"empty", {}},
      {"not a png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"cut short", Edited([](std::vector<uint8_t>& f) { f.resize(f.size() / 2); })},
      {"pixels damaged",
       Edited([](std::vector<uint8_t>& f) { f[ChunkData(f, "IDAT") + 10] ^= 0x55; })},
  };
  for (const Case& c : cases) {
    base::Result<SurfacePtr> decoded = DecodePng(c.file);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_FALSE(decoded.error().text().empty()) << c.name;
  }
}

TEST(PngDecodeTest, RefusesAnImageWiderThanAllowedBeforeTakingItsMemory) {
  const std::vector<uint8_t> file = Edited([](std::vector<uint8_t>& f) {
    const size_t header = ChunkData(f, "IHDR");
    const uint32_t width = kMaxPngSide + 1;
    // The width is the first field of IHDR, big-endian: 8193 is written as 0, 0, 32, 1.
    for (int i = 0; i < 4; ++i) f[header + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    // The header's CRC, over its type and data, made right again.
    const uint32_t crc = crc32(crc32(0, nullptr, 0), &f[header - 4], 4 + 13);
    for (int i = 0; i < 4; ++i) f[header + 13 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  });
  base::Result<SurfacePtr> decoded = DecodePng(file);
  ASSERT_FALSE(decoded.ok());
  // The word comes from libpng's warning, which DecodePng adds in brackets after the error; the
  // error alone does not say which limit was broken.
  EXPECT_NE(decoded.error().text().find("width"), std::string::npos) << decoded.error().text();
}

TEST(PngDecodeTest, AFileThatCannotBeOpenedSaysSo) {
  base::Result<SurfacePtr> decoded = DecodePngFile("/nonexistent/image.png");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().text(), "cannot open the file");
}

}  // namespace
}  // namespace lumitrove::ui
