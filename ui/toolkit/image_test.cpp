#include "ui/toolkit/image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ui/toolkit/canvas.h"

namespace lumitrove::ui {
namespace {

// A sprite sheet: a fine opaque pattern (where a shift of a fraction of a pixel or a stretch
// shows) in the middle, framed by a saturated colour that a sprite cut from it must not take in.
ImageRef SpriteSheet() {
  constexpr int kSize = 600;
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize));
  uint8_t* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < kSize; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < kSize; ++x) {
      const bool inside = x >= 50 && x < 550 && y >= 50 && y < 550;
      const uint32_t v = ((x / 9 + y / 13) % 2) ? 0xFF : 0x30;
      row[x] = inside ? 0xFF000000 | (v << 16) | (x % 256) << 8 | (y % 256) : 0xFFFF00FF;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return std::make_shared<const RasterImage>(Share(std::move(s)));
}

struct Picture {
  SurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 90)};
  uint32_t At(int x, int y) const {
    cairo_surface_flush(surface.get());
    const uint8_t* data = cairo_image_surface_get_data(surface.get());
    return reinterpret_cast<const uint32_t*>(data +
                                             y * cairo_image_surface_get_stride(surface.get()))[x];
  }
};

// Draws into a fresh picture with the canvas scaled by `device_scale`.
template <typename Draw>
Picture PaintPicture(double device_scale, Draw draw) {
  Picture p;
  CairoPtr cr(cairo_create(p.surface.get()));
  Canvas canvas(cr.get(), device_scale);
  canvas.Scale(device_scale, device_scale);
  draw(canvas);
  return p;
}

int LargestChannelDifference(const Picture& a, const Picture& b) {
  int worst = 0;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      const uint32_t p = a.At(x, y), q = b.At(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
      }
    }
  }
  return worst;
}

TEST(ImagePaintTest, SpritesDrawnSmallMatchDirectFilteringAndAreScaledOncePerSize) {
  const ImageRef sheet = SpriteSheet();
  const Rect sprite{50, 50, 550, 550};
  struct Case {
    const char* name;
    double device_scale;
    Rect dest;
  };
  // Boxes at whole and fractional device pixels, with whole and fractional sizes.
  const Case cases[] = {
      {"whole pixels", 1, Rect::FromLTWH(10, 10, 80, 60)},
      {"fractional origin", 1, Rect::FromLTWH(10.2, 5.85, 80, 60)},
      {"fractional size", 1, Rect::FromLTWH(3.37, 4.6, 97.3, 71.55)},
      {"device scale", 1.5, Rect::FromLTWH(4.3, 2.1, 60.7, 50.2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageCache::Instance().Clear();
    ImageSpec drawing;
    drawing.source_rect = sprite;
    drawing.fit = BoxFit::kFill;
    drawing.opacity = 0.8;
    const Picture cached = PaintPicture(
        c.device_scale, [&](Canvas& canvas) { PaintImage(canvas, c.dest, *sheet, drawing); });
    const size_t entries = ImageCache::Instance().entry_count();
    EXPECT_EQ(entries, 1u);
    Paint p;
    p.color = Color(0xFF000000).WithOpacity(0.8);
    p.filter_quality = FilterQuality::kMedium;
    const Picture direct = PaintPicture(
        c.device_scale, [&](Canvas& canvas) { canvas.DrawImageRect(*sheet, sprite, c.dest, p); });
    // Copies are placed to a sixteenth of a pixel: on these hard-edged stripes that is a few
    // levels; a copy stretched to whole pixels or filtered again when drawn is off by dozens.
    EXPECT_LE(LargestChannelDifference(cached, direct), 8);
    // Drawn again at the same size and position: the copy is reused, not made again.
    PaintPicture(c.device_scale, [&](Canvas& canvas) { PaintImage(canvas, c.dest, *sheet, drawing); });
    EXPECT_EQ(ImageCache::Instance().entry_count(), entries);
  }
  ImageCache::Instance().Clear();
}

}  // namespace
}  // namespace lumitrove::ui
