/*
 * Pumps one control at a time into a widget tester, mostly under a chosen theme, and checks the
 * result: decorations in the built tree, laid-out rectangles, painted pixels or the effect of a
 * tap. The fixture's finders read whichever tree was pumped last, so a test that shows several
 * themes fetches its box again after each Show. A test that needs another width or pixel density
 * sets the size before it shows the control.
 */
#include "app/design/shared_controls.h"

#include <gtest/gtest.h>

#include "app/design/app_theme_scope.h"
#include "app/design/power_ring_painter.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByType;
using ui::testing::WidgetTester;

class SharedControlsTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the directory is set before a material theme names
  // its page image.
  static void SetUpTestSuite() { ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR); }

  void Show(AppAccentTheme theme, WidgetRef control) {
    tester_.PumpWidget(AppThemeScope{.theme = theme, .child = std::move(control)});
  }
  // The decoration of the first decorated box below the root.
  const ui::BoxDecoration* FirstBox() {
    // Boxes decorated by something other than a BoxDecoration give null here and are passed over.
    // The returned pointer reaches into the current tree, so it must not be kept across the next
    // pump.
    for (ui::Element* e : tester_.FindAll(ByType<ui::DecoratedBox>())) {
      if (const auto* box = e->widget().As<ui::DecoratedBox>()->decoration.box()) return box;
    }
    return nullptr;
  }
  bool HasMesh() {
    // A CustomPaint without a painter is harmless here, since dynamic_cast turns a null pointer
    // into null.
    for (ui::Element* e : tester_.FindAll(ByType<ui::CustomPaint>())) {
      if (dynamic_cast<const BackgroundMeshPainter*>(
              e->widget().As<ui::CustomPaint>()->painter.get())) {
        return true;
      }
    }
    return false;
  }

  WidgetTester tester_{{400, 300}};
};

TEST_F(SharedControlsTest, BackgroundFollowsTheTheme) {
  Show(AppAccentTheme::kAurora, AppGradientBackground{.child = ui::SizedBox{}});
  ASSERT_TRUE(FirstBox());
  ASSERT_TRUE(FirstBox()->gradient);
  EXPECT_EQ(FirstBox()->gradient->stops, (std::vector<double>{0, 0.34, 0.68, 1}));
  EXPECT_EQ(FirstBox()->gradient->colors.size(), 4u);
  EXPECT_TRUE(HasMesh());

  Show(AppAccentTheme::kOcean, AppGradientBackground{.child = ui::SizedBox{}});
  ASSERT_TRUE(FirstBox());
  EXPECT_EQ(FirstBox()->gradient->stops, (std::vector<double>{0, 0.56, 1}));
  EXPECT_EQ(FirstBox()->color, ui::Color(0xFF03111D));
  EXPECT_FALSE(HasMesh());

  // A material's page image takes the place of the gradient, so the gradient has to be absent as
  // well as the image present.
  Show(AppAccentTheme::kCrystalCloud, AppGradientBackground{.child = ui::SizedBox{}});
  ASSERT_TRUE(FirstBox());
  EXPECT_FALSE(FirstBox()->gradient);
  ASSERT_TRUE(FirstBox()->image);
  EXPECT_EQ(FirstBox()->image->asset, "assets/images/lavender-background.png");
  EXPECT_EQ(FirstBox()->image->fit, ui::BoxFit::kCover);
  EXPECT_FALSE(HasMesh());
}

TEST_F(SharedControlsTest, WithoutAScopeThePaletteIsLumitrove) {
  tester_.PumpWidget(AppGradientBackground{.child = ui::SizedBox{}});
  ASSERT_TRUE(FirstBox());
  EXPECT_EQ(FirstBox()->color, AppPalette::Derive(AppAccentTheme::kLumitrove, true).background);
  // Widgets that depend on the scope need rebuilding only when the theme differs from the one
  // before.
  EXPECT_TRUE((AppThemeScope{.theme = AppAccentTheme::kAmber}.UpdateShouldNotify(
      AppThemeScope{.theme = AppAccentTheme::kAmethyst})));
  EXPECT_FALSE((AppThemeScope{.theme = AppAccentTheme::kAmber}.UpdateShouldNotify(
      AppThemeScope{.theme = AppAccentTheme::kAmber})));
}

TEST_F(SharedControlsTest, SectionHeaderStacksOnlyWhenTrailingHasNoRoom) {
  EXPECT_TRUE(SectionHeader::Stacks(true, 299, 1));
  EXPECT_FALSE(SectionHeader::Stacks(true, 300, 1));
  EXPECT_FALSE(SectionHeader::Stacks(false, 120, 3));
  // 17 x 1.3 is 22.1 and stacks, while a scale of 22/17 lands on the limit itself and still keeps
  // the row.
  EXPECT_TRUE(SectionHeader::Stacks(true, 500, 1.3)) << "17 scaled past 22";
  EXPECT_FALSE(SectionHeader::Stacks(true, 500, 22.0 / 17));
  // Repeats the 299 and 300 boundary on a real layout, so that Stacks and what Build does cannot
  // drift apart.
  for (const auto& [width, stacked] : {std::pair{299.0, true}, std::pair{300.0, false}}) {
    tester_.SetSize({width, 200});
    Show(AppAccentTheme::kOcean,
         ui::Align{.alignment = ui::Alignment::TopLeft(),
                   .child = ui::SizedBox{
                       .width = width,
                       .child = SectionHeader{.title = "Серверы",
                                              .trailing = ui::SizedBox{
                                                  .width = 60, .height = 30, .key = "buttons"}}}});
    const ui::Rect title = tester_.RectOf(ByText("Серверы"));
    const ui::Rect buttons = tester_.RectOf(ByKey("buttons"));
    EXPECT_EQ(buttons.top >= title.bottom, stacked) << width;
    EXPECT_DOUBLE_EQ(buttons.right, width) << "aligned right in both forms";
  }
}

TEST_F(SharedControlsTest, FlagBadgeIsSizedFromItsSizeAndDrawsTheFlag) {
  tester_.SetSize({400, 300}, 4);  // fine enough to probe inside the 1.62 margin
  Show(AppAccentTheme::kOcean,
       ui::Align{.alignment = ui::Alignment::TopLeft(),
                 .child = CountryFlagBadge{.country_code = "de", .size = 36, .key = "badge"}});
  // 36 x 1.12 is 40.32 and 36 x 0.72 is 25.92; the tolerance absorbs binary rounding of these
  // products.
  const ui::Rect r = tester_.RectOf(ByKey("badge"));
  EXPECT_NEAR(r.width(), 40.32, 1e-9);
  EXPECT_NEAR(r.height(), 25.92, 1e-9);
  // The middle stripe of Germany inside the 1.62 margin, the chip in the margin itself.
  EXPECT_EQ(tester_.PixelAt({20, 12.96}), ui::Color(0xFFDD0000));
  const AppPalette p = AppPalette::Derive(AppAccentTheme::kOcean, true);
  // At density 4 the pixel holding y 1.3 spans 1.25 to 1.5, wholly inside the margin. At density 1
  // it would span 1 to 2 and mix chip with flag.
  EXPECT_EQ(tester_.PixelAt({20, 1.3}), p.chip);
}

TEST_F(SharedControlsTest, SettingsButtonIsAFortyUnitTapTarget) {
  int taps = 0;
  Show(AppAccentTheme::kAmber,
       ui::Align{.alignment = ui::Alignment::TopLeft(),
                 .child = SettingsIconButton{.on_tap = [&] { ++taps; }, .key = "settings"}});
  // Align loosens the window's constraints, so this measures the button's own size and not the 400
  // x 300 surface.
  EXPECT_EQ(tester_.RectOf(ByKey("settings")).size(), (ui::Size{40, 40}));
  tester_.Tap(ByKey("settings"));
  EXPECT_EQ(taps, 1);
}

TEST_F(SharedControlsTest, InfoTileWritesItsLabelInCapitals) {
  Show(AppAccentTheme::kPaperSketch, InfoTile{.label = "Подписка ёлки", .value = "Активна"});
  // The ё matters: it lies outside the contiguous Cyrillic а-я block, so capitalising by a fixed
  // offset would miss it.
  EXPECT_TRUE(tester_.Exists(ByText("ПОДПИСКА ЁЛКИ")));
  EXPECT_TRUE(tester_.Exists(ByText("Активна")));
}

}  // namespace
}  // namespace lumitrove::app
