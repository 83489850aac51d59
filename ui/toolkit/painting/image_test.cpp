#include "ui/toolkit/painting/image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/png_encode.h"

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
  const Rect square{50, 50, 550, 550};
  struct Case {
    const char* name;
    double device_scale;
    Rect dest;
    Rect sprite;
  };
  // Boxes at whole and fractional device pixels, with whole and fractional sizes; sprites shrunk
  // both ways, and shrunk one way while stretched the other (a panel's long side), which the
  // copy scales along the shrunk axis only.
  const Case cases[] = {
      {"whole pixels", 1, Rect::FromLTWH(10, 10, 80, 60), square},
      {"fractional origin", 1, Rect::FromLTWH(10.2, 5.85, 80, 60), square},
      {"fractional size", 1, Rect::FromLTWH(3.37, 4.6, 97.3, 71.55), square},
      {"device scale", 1.5, Rect::FromLTWH(4.3, 2.1, 60.7, 50.2), square},
      {"shrunk across, stretched down", 1, Rect::FromLTWH(10.2, 5.85, 80, 60),
       Rect{50, 50, 550, 80}},
      {"stretched across, shrunk down", 1, Rect::FromLTWH(3.37, 4.6, 97.3, 71.55),
       Rect{60, 50, 100, 550}},
      {"stretched down from a fractional source at device scale", 1.5,
       Rect::FromLTWH(4.3, 2.1, 60.7, 50.2), Rect{50, 50.5, 550, 70.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageCache::Instance().Clear();
    ImageSpec drawing;
    drawing.source_rect = c.sprite;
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
        c.device_scale, [&](Canvas& canvas) { canvas.DrawImageRect(*sheet, c.sprite, c.dest, p); });
    // Copies are placed to a sixteenth of a pixel: on these hard-edged stripes that is a few
    // levels; a copy stretched to whole pixels or filtered again when drawn is off by dozens.
    EXPECT_LE(LargestChannelDifference(cached, direct), 8);
    // Drawn again at the same size and position: the copy is reused, not made again.
    PaintPicture(c.device_scale,
                 [&](Canvas& canvas) { PaintImage(canvas, c.dest, *sheet, drawing); });
    EXPECT_EQ(ImageCache::Instance().entry_count(), entries);
  }
  ImageCache::Instance().Clear();
}

// An asset with reduced levels beside it, as the asset generator ships them: a soft pattern
// like the material sprites' (nothing finer than a level keeps) with a clear margin, 640 x 320,
// with levels 2 and 4 and none at 8.
class ImageLevelsTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640, kHeight = 320;
  static constexpr const char* kAsset = "assets/images/soft.png";

  static void SetUpTestSuite() {
    asset_dir = ::testing::TempDir() + "/toolkit-levels-" + std::to_string(::getpid());
    std::filesystem::create_directories(asset_dir + "/assets/images/reduced");
    full_image = Soft();
    WriteSurfacePng(full_image.get(), asset_dir + "/" + kAsset);
    for (int reduction : {2, 4}) {
      SurfacePtr level = Reduced(full_image.get(), reduction);
      const std::string path = asset_dir + "/" + ReducedAssetPath(kAsset, reduction);
      WriteSurfacePng(level.get(), path);
    }
  }
  static void TearDownTestSuite() {
    full_image.reset();
    std::filesystem::remove_all(asset_dir);
  }
  void SetUp() override {
    previous_dir_ = AssetDirectory();
    SetAssetDirectory(asset_dir);
    ImageCache::Instance().Clear();
  }
  void TearDown() override {
    ImageCache::Instance().Clear();
    SetAssetDirectory(previous_dir_);
  }

  static SurfacePtr Soft() {
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
    uint8_t* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= 16 && x < kWidth - 16 && y >= 16 && y < kHeight - 16;
        const auto r = static_cast<uint32_t>(128 + 100 * std::sin(x / 37.0));
        const auto g = static_cast<uint32_t>(128 + 100 * std::cos(y / 29.0));
        const auto b = static_cast<uint32_t>(255 * x / kWidth);
        row[x] = inside ? 0xFF000000 | r << 16 | g << 8 | b : 0;
      }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
  }
  static SurfacePtr Reduced(cairo_surface_t* full, int reduction) {
    SurfacePtr s(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth / reduction, kHeight / reduction));
    CairoPtr cr(cairo_create(s.get()));
    cairo_scale(cr.get(), 1.0 / reduction, 1.0 / reduction);
    cairo_set_source_surface(cr.get(), full, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_paint(cr.get());
    return s;
  }
  static std::string FileOf(int level) {
    return level == 1 ? kAsset : ReducedAssetPath(kAsset, level);
  }

  static std::string asset_dir;
  static SurfacePtr full_image;
  std::string previous_dir_;
};
std::string ImageLevelsTest::asset_dir;
SurfacePtr ImageLevelsTest::full_image;

TEST_F(ImageLevelsTest, TheCoarsestLevelWithEnoughPixelsIsDecoded) {
  struct Case {
    double max_reduction;
    int level;
  };
  // A level may lack a fifth of the pixels asked for, and the half-size level stands in for the
  // full image (the assets' detail is coarser than their pixels).
  const Case cases[] = {{0.5, 2}, {1, 2}, {2, 2}, {3.1, 2}, {3.2, 4}, {50, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_reduction);
    ImageCache::Instance().Clear();
    auto image = LoadAssetImage(kAsset, 1, c.max_reduction);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ((*image)->reduction(), c.level);
    // Measured as the full image whatever it holds.
    EXPECT_EQ((*image)->width(), kWidth);
    EXPECT_EQ((*image)->height(), kHeight);
    EXPECT_EQ(cairo_image_surface_get_width((*image)->surface()), kWidth / c.level);
    EXPECT_EQ(ImageCache::Instance().decoded_files(), std::vector<std::string>{FileOf(c.level)});
  }
}

TEST_F(ImageLevelsTest, AFileIsDecodedOnceForEveryScaleAndCoarserLevel) {
  const ImageRef two = *LoadAssetImage(kAsset, 1, 2);
  const ImageRef ten = *LoadAssetImage(kAsset, 10, 2);
  const ImageRef coarser = *LoadAssetImage(kAsset, 8, 4);  // the finer level serves
  EXPECT_EQ(ten->surface(), two->surface());
  EXPECT_EQ(coarser->surface(), two->surface());
  EXPECT_EQ(ten->logical_size(), (Size{64, 32}));
  EXPECT_EQ(ten->id(), two->id());
  EXPECT_EQ(ImageCache::Instance().decoded_files(), std::vector<std::string>{FileOf(2)});
  // More pixels than any level holds: still the half-size level, the finest shipped.
  EXPECT_EQ((*LoadAssetImage(kAsset, 1, 1))->surface(), two->surface());
  EXPECT_EQ(ImageCache::Instance().decoded_files(), std::vector<std::string>{FileOf(2)});
  // An image shipped without levels is decoded whole, once.
  std::filesystem::copy_file(asset_dir + "/" + kAsset, asset_dir + "/assets/images/plain.png",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ((*LoadAssetImage("assets/images/plain.png", 1, 8))->reduction(), 1);
  EXPECT_EQ((*LoadAssetImage("assets/images/plain.png", 10, 8))->reduction(), 1);
  EXPECT_EQ(ImageCache::Instance().decoded_files(),
            (std::vector<std::string>{FileOf(2), "assets/images/plain.png"}));
}

TEST_F(ImageLevelsTest, ABackgroundDecodeOfALevelServesEveryScale) {
  SetBackgroundImageDecoding(true);
  int heard = 0;
  ImageRequester requester([&heard] { ++heard; });
  EXPECT_EQ(requester.Get(kAsset, 1, 4.5), nullptr);
  EXPECT_EQ(requester.Get(kAsset, 12, 4), nullptr);
  ASSERT_TRUE(testing::RunMainLoopUntil([&heard] { return heard > 0; }));
  SetBackgroundImageDecoding(false);
  const ImageRef one = requester.Get(kAsset, 1, 4);
  const ImageRef twelve = requester.Get(kAsset, 12, 4);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(twelve, nullptr);
  EXPECT_EQ(one->reduction(), 4);
  EXPECT_EQ(one->surface(), twelve->surface());
  EXPECT_EQ(ImageCache::Instance().decoded_files(), std::vector<std::string>{FileOf(4)});
}

TEST_F(ImageLevelsTest, TheReductionAllowedIsThatOfTheLeastShrunkPiece) {
  struct Case {
    const char* name;
    double device_scale;
    Rect dest;
    ImageSpec drawing;
    double reduction;
  };
  const Size pixels{kWidth, kHeight};
  const Case cases[] = {
      {"filled", 1, {0, 0, 160, 80}, {.fit = BoxFit::kFill}, 4},
      {"at device scale 2", 2, {0, 0, 160, 80}, {.fit = BoxFit::kFill}, 2},
      {"source rectangle",
       1,
       {0, 0, 40, 20},
       {.fit = BoxFit::kFill, .source_rect = Rect{0, 0, 320, 320}},
       8},
      {"covered", 1, {0, 0, 100, 100}, {.fit = BoxFit::kCover}, 3.2},
      {"stretched larger", 1, {0, 0, 1280, 100}, {.fit = BoxFit::kFill}, 1},
      // Corners of 20 image pixels at scale 10 keep 2 logical pixels (a reduction of 10); the
      // centre, 600 x 280 pixels onto 96 x 46, is shrunk least.
      {"nine-slice",
       1,
       {0, 0, 100, 50},
       {.scale = 10, .fit = BoxFit::kFill, .center_slice = Rect{2, 2, 62, 30}},
       280.0 / 46},
      {"tiled",
       1,
       {0, 0, 300, 300},
       {.scale = 4,
        .fit = BoxFit::kNone,
        .source_rect = Rect{0, 0, 320, 160},
        .repeat = ImageRepeat::kRepeat},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture;
    CairoPtr cr(cairo_create(picture.surface.get()));
    Canvas canvas(cr.get(), c.device_scale);
    canvas.Scale(c.device_scale, c.device_scale);
    EXPECT_NEAR(ImageReduction(canvas, c.dest, pixels, c.drawing), c.reduction, 1e-9);
  }
}

TEST_F(ImageLevelsTest, ALevelDrawsWhatTheFullImageDraws) {
  const Color tint(0xFFFFC080);
  struct Case {
    const char* name;
    Rect dest;
    ImageSpec drawing;
  };
  const Case cases[] = {
      {"filled", Rect::FromLTWH(5.5, 7.25, 100, 50), {.fit = BoxFit::kFill}},
      {"source rectangle",
       Rect::FromLTWH(10, 10, 90, 60),
       {.fit = BoxFit::kFill, .source_rect = Rect{16, 16, 400, 290}}},
      {"nine-slice",
       Rect::FromLTWH(4, 4, 110, 80),
       {.scale = 8, .fit = BoxFit::kFill, .center_slice = Rect{8, 6, 72, 34}}},
      {"tinted",
       Rect::FromLTWH(2, 3, 116, 58),
       {.fit = BoxFit::kFill, .color = tint, .color_blend = BlendMode::kModulate}},
      {"covered", Rect::FromLTWH(0, 0, 120, 90), {.fit = BoxFit::kCover}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageCache::Instance().Clear();
    const ImageRef level = *LoadAssetImage(kAsset, c.drawing.scale, 4);
    SurfacePtr file(cairo_image_surface_create_from_png((asset_dir + "/" + kAsset).c_str()));
    const RasterImage full_image(Share(std::move(file)), c.drawing.scale);
    const RasterImage* full = &full_image;
    ASSERT_EQ(level->reduction(), 4);
    const Picture from_full =
        PaintPicture(1, [&](Canvas& canvas) { PaintImage(canvas, c.dest, *full, c.drawing); });
    const Picture from_level =
        PaintPicture(1, [&](Canvas& canvas) { PaintImage(canvas, c.dest, *level, c.drawing); });
    // Placed and measured alike: a rectangle or slice not mapped onto the level's pixels is
    // off by a quarter of the image and differs by a hundred levels or more.
    EXPECT_LE(LargestChannelDifference(from_full, from_level), 12);
  }
}

}  // namespace
}  // namespace lumitrove::ui
