// Checks the images the build drew against the names and rectangles the painters rely on.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/design/material_sprites.h"
#include "app/design/material_surfaces.h"
#include "app/design/tactile_theme.h"
#include "app/design/testing/pixel_probe.h"
#include "ui/toolkit/painting/image.h"

namespace lumitrove::app {
namespace {

class LoadedImage {
 public:
  explicit LoadedImage(const std::string& asset)
      : surface_(cairo_image_surface_create_from_png(
            (std::string(LUMITROVE_TEST_ASSET_DIR) + "/" + asset).c_str())) {}
  ~LoadedImage() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  int alpha(int x, int y) const { return channel(x, y, 3); }
  // A premultiplied channel, 0 blue to 3 alpha.
  int channel(int x, int y, int c) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return row[4 * x + c];
  }

 private:
  cairo_surface_t* surface_;
};

void ExpectSpriteFillsItsRectangle(const SpriteRect& sprite, double bottom_cut = 0) {
  SCOPED_TRACE(std::string(sprite.name));
  LoadedImage image(ImageAsset(sprite.name));
  ASSERT_TRUE(image.ok());
  const ui::Rect r = sprite.rect;
  EXPECT_GE(image.width(), r.right);
  EXPECT_GE(image.height(), r.bottom);
  // The object covers the middle of its rectangle and reaches close to each edge.
  const int cx = static_cast<int>(r.center().dx),
            cy = static_cast<int>((r.top + r.bottom - bottom_cut) / 2);
  EXPECT_GT(image.alpha(cx, cy), 200);  // crystal glass is slightly translucent
  const int inset = static_cast<int>(std::min(r.width(), r.height()) * 0.06);
  EXPECT_GT(image.alpha(static_cast<int>(r.left) + inset, cy), 180) << "left edge";
  EXPECT_GT(image.alpha(static_cast<int>(r.right) - inset, cy), 180) << "right edge";
  EXPECT_GT(image.alpha(cx, static_cast<int>(r.top) + inset), 180) << "top edge";
  EXPECT_GT(image.alpha(cx, static_cast<int>(r.bottom - bottom_cut) - inset), 180) << "bottom edge";
}

TEST(ImageAssetsTest, EverySpriteFillsItsMeasuredRectangle) {
  for (const SpriteRect& s : kCrystalSprites) ExpectSpriteFillsItsRectangle(s);
  for (const SpriteRect& s : kPlushSprites) {
    const bool tile = s.name.ends_with("tile") || s.name.ends_with("tile-mint");
    ExpectSpriteFillsItsRectangle(s, tile ? kPlushTileCut : 0);
  }
  for (const SpriteRect& s : kPreviewSprites) ExpectSpriteFillsItsRectangle(s);
}

// The textures are worked out on a coarse grid; the outlines must still fade in smoothly
// instead of stepping from clear to opaque at a cell boundary.
TEST(ImageAssetsTest, OutlinesFadeInWithoutSteps) {
  for (const SpriteRect& s : kCrystalSprites) {
    SCOPED_TRACE(std::string(s.name));
    LoadedImage image(ImageAsset(s.name));
    ASSERT_TRUE(image.ok());
    const int y = static_cast<int>(s.rect.center().dy);
    const int edge = static_cast<int>(s.rect.left);
    for (int x = std::max(edge - 10, 1); x < edge + 10; ++x) {
      EXPECT_LT(std::abs(image.alpha(x, y) - image.alpha(x - 1, y)), 160) << "at x " << x;
    }
  }
}

TEST(ImageAssetsTest, PagesButtonsAndFramesExist) {
  std::vector<std::string> assets = {
      ImageAsset("lavender-cushion"), ImageAsset("crystal-frame"),
      ImageAsset("rose-cushion"),     ImageAsset("font1"),
      ImageAsset("map_overlay"),      ImageAsset("route_globe_overlay")};
  for (TactileMaterial m : kAllTactileMaterials) {
    assets.push_back(TactileTheme(m).BackgroundAsset());
    assets.push_back(TactileTheme(m).PowerAsset());
  }
  for (const std::string& asset : assets) {
    LoadedImage image(asset);
    EXPECT_TRUE(image.ok()) << asset;
  }
}

TEST(ImageAssetsTest, NineSliceImagesHoldTheirCentreRectangles) {
  // The rose cushion at scale 10 has equal borders around (17, 17)-(108.4, 108.4).
  LoadedImage cushion(ImageAsset("rose-cushion"));
  ASSERT_TRUE(cushion.ok());
  EXPECT_EQ(cushion.width(), 1254);
  EXPECT_EQ(cushion.height(), 1254);
  LoadedImage frame(ImageAsset("crystal-frame"));
  ASSERT_TRUE(frame.ok());
  EXPECT_GT(frame.width(), kCrystalFrameCenter.right + kCrystalFrameOverhang.dx);
  EXPECT_GT(frame.height(), kCrystalFrameCenter.bottom + kCrystalFrameOverhang.dy);
  // The frame band starts at the box edge, which lies at the overhang.
  EXPECT_GT(frame.alpha(700, static_cast<int>(kCrystalFrameOverhang.dy) + 20), 200);
  EXPECT_GT(frame.alpha(static_cast<int>(kCrystalFrameOverhang.dx) + 20, 550), 200);
}

// The material images ship their reduced levels where the toolkit looks for them, each the
// full image's area average.
TEST(ImageAssetsTest, MaterialImagesShipTheirReducedLevels) {
  std::vector<std::string> assets = {ImageAsset("lavender-cushion"), ImageAsset("crystal-frame"),
                                     ImageAsset("rose-cushion")};
  for (const SpriteRect& s : kCrystalSprites) assets.push_back(ImageAsset(s.name));
  for (const SpriteRect& s : kPlushSprites) assets.push_back(ImageAsset(s.name));
  for (const SpriteRect& s : kPreviewSprites) assets.push_back(ImageAsset(s.name));
  for (TactileMaterial m : kAllTactileMaterials) {
    assets.push_back(TactileTheme(m).BackgroundAsset());
    assets.push_back(TactileTheme(m).PowerAsset());
  }
  for (const std::string& asset : assets) {
    SCOPED_TRACE(asset);
    LoadedImage full(asset);
    ASSERT_TRUE(full.ok());
    for (int reduction : {2, 4}) {
      SCOPED_TRACE(reduction);
      LoadedImage level(ui::ReducedAssetPath(asset, reduction));
      ASSERT_TRUE(level.ok());
      EXPECT_EQ(level.width(), (full.width() + reduction - 1) / reduction);
      EXPECT_EQ(level.height(), (full.height() + reduction - 1) / reduction);
      // Pixels across the middle row against the blocks they stand for.
      const int y = level.height() / 2;
      for (int x = 0; x + 1 < level.width(); x += level.width() / 7) {
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (int by = 0; by < reduction; ++by) {
            for (int bx = 0; bx < reduction; ++bx) {
              sum += full.channel(x * reduction + bx, y * reduction + by, c);
            }
          }
          EXPECT_NEAR(level.channel(x, y, c), sum / (reduction * reduction), 3)
              << "pixel " << x << " channel " << c;
        }
      }
    }
  }
}

// The surfaces of the home tab's rows, tiles, pills, bar and power button decode reduced levels
// only: the full sprites are several times the pixels those boxes show.
TEST(ImageAssetsTest, HomeSizedSurfacesDecodeNoFullImage) {
  const std::string previous = ui::AssetDirectory();
  ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
  struct Box {
    CrystalSurfaceRole role;
    ui::Size size;
    bool selected;
    int variant;
  };
  const Box boxes[] = {
      {CrystalSurfaceRole::kRow, {420, 62}, false, 0},
      {CrystalSurfaceRole::kRow, {420, 62}, false, 1},
      {CrystalSurfaceRole::kRow, {420, 62}, true, 2},
      {CrystalSurfaceRole::kTile, {200, 96}, false, 0},
      {CrystalSurfaceRole::kMintTile, {200, 96}, false, 0},
      {CrystalSurfaceRole::kPill, {150, 44}, false, 0},
      {CrystalSurfaceRole::kBluePill, {150, 44}, false, 0},
      {CrystalSurfaceRole::kNavigation, {440, 76}, false, 0},
  };
  for (TactileMaterial material : kAllTactileMaterials) {
    const TactileTheme theme(material);
    SCOPED_TRACE(std::string(theme.stem()));
    ui::ImageCache::Instance().Clear();
    testing::ProbeCanvas canvas({460, 200}, 1);
    for (const Box& box : boxes) {
      const ui::DecorationRef decoration = Surface(theme, 18, box.role, box.selected, box.variant);
      decoration->CreateBoxPainter([] {})->Paint(canvas.canvas(), {10, 10}, box.size);
    }
    if (material == TactileMaterial::kNature || material == TactileMaterial::kPaper ||
        material == TactileMaterial::kLeather) {
      PreviewPowerDecoration(theme).CreateBoxPainter([] {})->Paint(canvas.canvas(), {10, 10},
                                                                   ui::Size{180, 180});
    }
    const std::vector<std::string>& decoded = ui::ImageCache::Instance().decoded_files();
    EXPECT_FALSE(decoded.empty());
    for (const std::string& file : decoded) {
      EXPECT_NE(file.find("/reduced/"), std::string::npos) << file;
    }
  }
  ui::ImageCache::Instance().Clear();
  ui::SetAssetDirectory(previous);
}

// Paper and leather draw their images right under the texts, and the design fixes the muted
// ink the texts take on them: wherever texts sit (inside the rims and stitches) the drawn
// surface must let that ink reach 4.5:1, as the screens' contrast check reads it, over nine
// tenths of the pixels.
TEST(ImageAssetsTest, PaperAndLeatherSurfacesLetTheMutedInkRead) {
  const std::string previous = ui::AssetDirectory();
  ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
  struct Box {
    const char* what;
    CrystalSurfaceRole role;
    ui::Size size;
    bool selected;
    int variant;
  };
  const Box boxes[] = {
      {"row", CrystalSurfaceRole::kRow, {372, 62}, false, 0},
      {"odd row", CrystalSurfaceRole::kRow, {372, 62}, false, 1},
      {"selected row", CrystalSurfaceRole::kRow, {372, 62}, true, 2},
      {"tile", CrystalSurfaceRole::kTile, {180, 118}, false, 0},
      {"mint tile", CrystalSurfaceRole::kMintTile, {180, 118}, false, 0},
      {"pill", CrystalSurfaceRole::kPill, {100, 44}, false, 0},
      {"bar", CrystalSurfaceRole::kNavigation, {412, 80}, false, 0},
      {"card", CrystalSurfaceRole::kPanel, {372, 420}, false, 0},
  };
  constexpr double kRimAndStitch = 9;
  for (TactileMaterial material : {TactileMaterial::kPaper, TactileMaterial::kLeather}) {
    const TactileTheme theme(material);
    ui::ImageCache::Instance().Clear();
    for (const Box& box : boxes) {
      SCOPED_TRACE(std::string(theme.stem()) + " " + box.what);
      testing::ProbeCanvas canvas(box.size, 1);
      Surface(theme, 18, box.role, box.selected, box.variant)
          ->CreateBoxPainter([] {})
          ->Paint(canvas.canvas(), {0, 0}, box.size);
      std::vector<double> ratios;
      for (double y = kRimAndStitch; y < box.size.height - kRimAndStitch; ++y) {
        for (double x = kRimAndStitch; x < box.size.width - kRimAndStitch; ++x) {
          ratios.push_back(ui::ContrastRatio(theme.muted(), canvas.At(x, y)));
        }
      }
      std::sort(ratios.begin(), ratios.end());
      EXPECT_GE(ratios[ratios.size() / 10], 4.5);
    }
    EXPECT_FALSE(ui::ImageCache::Instance().decoded_files().empty()) << "nothing was drawn";
  }
  ui::ImageCache::Instance().Clear();
  ui::SetAssetDirectory(previous);
}

// The crystal painters stretch a slab's rectangle over the whole box without clipping it, so
// the rectangle's corners, outside the slab's rounded outline, must hold nothing.
TEST(ImageAssetsTest, CrystalSlabsLeaveTheCornersOfTheirRectangleClear) {
  for (const SpriteRect& s : kCrystalSprites) {
    SCOPED_TRACE(std::string(s.name));
    LoadedImage image(ImageAsset(s.name));
    ASSERT_TRUE(image.ok());
    const int left = static_cast<int>(s.rect.left) + 3, right = static_cast<int>(s.rect.right) - 3;
    const int top = static_cast<int>(s.rect.top) + 3, bottom = static_cast<int>(s.rect.bottom) - 3;
    for (auto [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
      EXPECT_EQ(image.alpha(x, y), 0) << "corner " << x << ", " << y;
    }
  }
}

// Paints one material surface on a clear canvas from the built images.
class SurfaceProbe {
 public:
  SurfaceProbe() : previous_(ui::AssetDirectory()) {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ui::ImageCache::Instance().Clear();
  }
  ~SurfaceProbe() {
    ui::ImageCache::Instance().Clear();
    ui::SetAssetDirectory(previous_);
  }
  std::unique_ptr<testing::ProbeCanvas> Paint(TactileMaterial material, CrystalSurfaceRole role,
                                              ui::Size size, double radius = 18, int variant = 0) {
    auto canvas = std::make_unique<testing::ProbeCanvas>(size, 1);
    Surface(TactileTheme(material), radius, role, false, variant)
        ->CreateBoxPainter([] {})
        ->Paint(canvas->canvas(), {0, 0}, size);
    return canvas;
  }

 private:
  std::string previous_;
};

// Plush panels between 2.2 and 3.4 times as wide as tall wear the pill sprite; their content
// comes as close as the cards' padding to each corner and must still lie on the fleece.
TEST(ImageAssetsTest, WidePlushPanelsKeepTheirPaddedCornersOnTheFleece) {
  SurfaceProbe probe;
  struct Panel {
    const char* what;
    ui::Size size;
    double padding;
  };
  for (const Panel& panel :
       {Panel{"account card", {412, 148}, 16}, Panel{"update card", {372, 124}, 14},
        Panel{"stat box", {200, 64}, 12}}) {
    SCOPED_TRACE(panel.what);
    const auto canvas =
        probe.Paint(TactileMaterial::kPlush, CrystalSurfaceRole::kPanel, panel.size, 26);
    const double near = panel.padding, right = panel.size.width - near,
                 bottom = panel.size.height - near;
    for (auto [x, y] : {std::pair{near, near}, {right, near}, {near, bottom}, {right, bottom}}) {
      EXPECT_GT(canvas->At(x, y).alpha(), 200) << "at " << x << ", " << y;
    }
  }
}

// The paper sheet of the main buttons and of every other row is washed blue; over the cream
// paper the wash went grey-green, the look of a disabled control.
TEST(ImageAssetsTest, BluePaperSurfacesReadBlue) {
  SurfaceProbe probe;
  struct Box {
    const char* what;
    CrystalSurfaceRole role;
    ui::Size size;
  };
  for (const Box& box : {Box{"main button", CrystalSurfaceRole::kBluePill, {100, 44}},
                         Box{"even row", CrystalSurfaceRole::kRow, {372, 62}}}) {
    SCOPED_TRACE(box.what);
    const auto canvas = probe.Paint(TactileMaterial::kPaper, box.role, box.size);
    double red = 0, blue = 0;
    int n = 0;
    for (double y = 10; y < box.size.height - 10; ++y) {
      for (double x = 10; x < box.size.width - 10; ++x) {
        red += canvas->At(x, y).red();
        blue += canvas->At(x, y).blue();
        ++n;
      }
    }
    EXPECT_GT((blue - red) / n, 6) << "mean red " << red / n << ", blue " << blue / n;
  }
}

// The route card's label and value fill its upper half and its icon and subtitle the bottom
// quarter; the trail drawn on the nature card's glass keeps out of both, so no dark stroke
// runs through the texts.
TEST(ImageAssetsTest, NatureRouteTrailKeepsOutOfTheTextLines) {
  SurfaceProbe probe;
  constexpr double kPadding = 14, kValueBottom = 57, kFooter = 30;
  struct Card {
    const char* what;
    ui::Size size;
  };
  for (const Card& card : {Card{"card", {180, 118}}, Card{"narrow card", {150, 118}},
                           Card{"card with large text", {180, 132}}}) {
    SCOPED_TRACE(card.what);
    const ui::Size size = card.size;
    const auto canvas = probe.Paint(TactileMaterial::kNature, CrystalSurfaceRole::kMintTile, size);
    const double footer_top = size.height - kPadding - kFooter;
    std::vector<double> luminance;
    for (auto [top, bottom] :
         {std::pair{kPadding, kValueBottom}, std::pair{footer_top, size.height - kPadding}}) {
      for (double y = top; y < bottom; ++y) {
        for (double x = kPadding; x < size.width - kPadding; ++x) {
          luminance.push_back(ui::RelativeLuminance(canvas->At(x, y)));
        }
      }
    }
    std::sort(luminance.begin(), luminance.end());
    const double median = luminance[luminance.size() / 2];
    EXPECT_LT((median + 0.05) / (luminance.front() + 0.05), 1.4)
        << "darkest " << luminance.front() << " against " << median;
  }
}

// The leather panel's hide is cropped to the box's shape, so a tall sheet shows it over twice
// as large as a card does; there its grain must not turn into coarse blocks behind the long
// light texts.
TEST(ImageAssetsTest, LeatherPanelGrainStaysFineOnTallSheets) {
  SurfaceProbe probe;
  // The grain's scale: how much of the pixels' stray from the average of the 9 x 9 around them
  // is already there against the 3 x 3 around them. Fine grain changes from pixel to pixel;
  // enlarged, neighbouring pixels move together and only the wider average tells them apart.
  auto grain = [&](ui::Size size) {
    const auto canvas =
        probe.Paint(TactileMaterial::kLeather, CrystalSurfaceRole::kPanel, size, 22);
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    std::vector<double> luminance(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) luminance[y * w + x] = ui::RelativeLuminance(canvas->At(x, y));
    }
    auto stray = [&](int reach) {
      double sum = 0;
      constexpr int kInside = 16;
      for (int y = kInside; y < h - kInside; ++y) {
        for (int x = kInside; x < w - kInside; ++x) {
          double around = 0;
          for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) around += luminance[(y + dy) * w + x + dx];
          }
          sum += std::abs(luminance[y * w + x] - around / ((2 * reach + 1) * (2 * reach + 1)));
        }
      }
      return sum;
    };
    return stray(1) / stray(4);
  };
  // A card keeps most of it (about 0.85); the sheet cannot, but blown-up blocks keep a quarter.
  const double sheet = grain({420, 860});
  EXPECT_GT(sheet, 0.3);
}

TEST(ImageAssetsTest, FontLicencesShipWithTheMapping) {
  for (const char* name : {"roboto_license.txt", "pt_serif_license.txt", "comfortaa_license.txt",
                           "lumitrove-fonts.conf"}) {
    const std::string path = std::string(LUMITROVE_TEST_ASSET_DIR) + "/assets/fonts/" + name;
    FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (f) std::fclose(f);
  }
}

}  // namespace
}  // namespace lumitrove::app
