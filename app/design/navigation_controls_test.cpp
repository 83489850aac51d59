/*
 * Builds the navigation bar, a single item and the theme picker in a widget tester, then checks
 * label colours, rectangles, decorations, tap reports and pixels. Show puts a control under an
 * AppThemeScope, and a second Show in the same test replaces the first control on the same tester,
 * so lookups have to follow the Show they belong to. The focus test builds its own tree because it
 * also needs a toolkit theme around the scope.
 */
#include "app/design/navigation_controls.h"

#include <gtest/gtest.h>

#include "app/design/app_theme_scope.h"
#include "app/design/toolkit_themes.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::WidgetTester;

// GoogleTest makes a new fixture for each test, so focus and the widget tree do not carry over
// from one test to the next.
class NavigationControlsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the asset directory is set before anything
  // is pumped.
  static void SetUpTestSuite() { ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR); }

  // Pins the control to the top left at 400 wide; the indicator widths expected below are worked
  // out from that 400.
  void Show(AppAccentTheme theme, WidgetRef control) {
    tester_.PumpWidget(AppThemeScope{
        .theme = theme,
        .child = ui::Align{.alignment = ui::Alignment::TopLeft(),
                           .child = ui::SizedBox{.width = 400, .child = std::move(control)}}});
  }
  // Gives the colour set in the label's own style. Without a text widget or an explicit colour it
  // gives Color(0), which equals neither of the opaque colours it is compared with, so the check
  // fails instead of crashing.
  ui::Color LabelColour(const std::string& label) {
    const auto* text = tester_.Find(ByText(label)).widget().As<ui::Text>();
    return text && text->style.color ? *text->style.color : ui::Color(0);
  }

  WidgetTester tester_{{420, 900}};
};

TEST_F(NavigationControlsTest, CurrentIndexSelectsOneItemAndTapsReportTheirIndex) {
  const AppPalette p = AppPalette::Derive(AppAccentTheme::kOcean, true);
  std::vector<int> taps;
  // Index 5 matches neither tab, so both labels have to be muted: an index out of range selects
  // nothing.
  for (const auto& [index, home, profile] :
       {std::tuple{0, true, false}, std::tuple{1, false, true}, std::tuple{5, false, false}}) {
    // The outer braces are for BottomNav and the inner ones for its base LumitroveBottomNav, which
    // holds the fields.
    Show(AppAccentTheme::kOcean,
         BottomNav{{.current_index = index, .on_select = [&](int i) { taps.push_back(i); }}});
    EXPECT_EQ(LabelColour("Главная"), home ? p.accent : p.muted) << index;
    EXPECT_EQ(LabelColour("Профиль"), profile ? p.accent : p.muted) << index;
  }
  // The bar on screen is the last one of the loop, with index 5, so these taps show that items
  // report their own index whatever is selected. The exact list also proves that building the bars
  // reported nothing.
  tester_.Tap(ByText("Главная"));
  tester_.Tap(ByText("Профиль"));
  EXPECT_EQ(taps, (std::vector<int>{0, 1}));
}

TEST_F(NavigationControlsTest, HeightFollowsTheLayoutFamily) {
  // Rose satin has a material and still keeps the 72 of the flat ocean theme, so having a material
  // is not enough to get the 80 high bar.
  for (const auto& [theme, height] :
       {std::pair{AppAccentTheme::kOcean, 72.0}, std::pair{AppAccentTheme::kRoseSatin, 72.0},
        std::pair{AppAccentTheme::kNatureGlass, 80.0},
        std::pair{AppAccentTheme::kCrystalCloud, 80.0}}) {
    Show(theme, LumitroveBottomNav{.current_index = 0, .key = "nav"});
    EXPECT_DOUBLE_EQ(tester_.RectOf(ByKey("nav")).height(), height) << AccentThemeName(theme);
  }
}

TEST_F(NavigationControlsTest, SelectedItemPlateAndIndicatorFollowTheMaterial) {
  // A lambda, so that each Show gets a newly built item. The fixed height of 68 gives the
  // indicator's position a known frame.
  auto item = [] {
    return ui::SizedBox{.height = 68,
                        .child = NavItem{.icon = {0xe88a},
                                         .selected_icon = {0xe88a},
                                         .label = "Главная",
                                         .selected = true,
                                         .key = "item"}};
  };
  // Satin draws no plate and puts the indicator at the item's top edge, inset by 26 on both sides:
  // 400 - 52 = 348 wide.
  Show(AppAccentTheme::kRoseSatin, item());
  EXPECT_FALSE(tester_.Exists(ByKey("nav-plate")));
  EXPECT_DOUBLE_EQ(tester_.RectOf(ByKey("nav-indicator")).top, tester_.RectOf(ByKey("item")).top);
  EXPECT_DOUBLE_EQ(tester_.RectOf(ByKey("nav-indicator")).width(), 400 - 2 * 26);

  Show(AppAccentTheme::kPaperSketch, item());
  const auto* plate = tester_.Find(ByKey("nav-plate")).widget().As<ui::DecoratedBox>();
  ASSERT_TRUE(plate);
  EXPECT_FALSE(plate->decoration.box()->border) << "paper's plate has no border";
  // This is paper's card colour, not the selected colour that its palette uses for chips.
  EXPECT_EQ(plate->decoration.box()->color, ui::Color(0xFFF9DFC4));
  const ui::Rect bar = tester_.RectOf(ByKey("nav-indicator"));
  // In an item 68 high the bar ends 57 below the item's top; its width is 400 - 104 = 296.
  EXPECT_DOUBLE_EQ(bar.bottom, tester_.RectOf(ByKey("item")).bottom - 11);
  EXPECT_DOUBLE_EQ(bar.width(), 400 - 2 * 52);

  Show(AppAccentTheme::kNatureGlass, item());
  // Looked up again because the earlier pointer belongs to the paper tree, which the last Show
  // replaced.
  plate = tester_.Find(ByKey("nav-plate")).widget().As<ui::DecoratedBox>();
  ASSERT_TRUE(plate);
  EXPECT_TRUE(plate->decoration.box()->border);
}

TEST_F(NavigationControlsTest, ThemePanelOffersEveryThemeAndReportsAnyTap) {
  std::vector<AppAccentTheme> chosen;
  Show(AppAccentTheme::kSakura,
       AccentThemePanel{.theme = AppAccentTheme::kSakura,
                        .on_select = [&](AppAccentTheme t) { chosen.push_back(t); }});
  for (AppAccentTheme theme : AllAccentThemes()) {
    EXPECT_TRUE(tester_.Exists(ByKey("theme-chip:" + std::string(AccentThemeName(theme)))));
  }
  EXPECT_EQ(tester_.FindAll(ByText("Сакура")).size(), 2u) << "the current label and its chip";
  // Tapped by key, since the text "Сакура" is on screen twice. This chip is already the selected
  // one and must still report.
  tester_.Tap(ByKey("theme-chip:sakura"));
  tester_.Tap(ByKey("theme-chip:saddleLeather"));
  EXPECT_EQ(chosen,
            (std::vector<AppAccentTheme>{AppAccentTheme::kSakura, AppAccentTheme::kSaddleLeather}));
}

// In every theme the keyboard's ring and the chosen chip's outline are two things: the ring
// lies clear of the chip's edge, where the chosen look draws nothing, in a colour that stands
// out there at least 3:1 against what the chosen chip shows unfocused.
TEST_F(NavigationControlsTest, TheFocusRingIsNeverTheChosenChipsOutline) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    const std::string name(AccentThemeName(theme));
    // Under the toolkit theme the window runs this theme with.
    const AppToolkitThemes& themes = ToolkitThemesFor(theme);
    tester_.PumpWidget(ui::Theme{
        .data = themes.mode == ui::ThemeMode::kDark ? themes.dark : themes.light,
        .child = AppThemeScope{
            .theme = theme,
            .child = ui::Align{
                .alignment = ui::Alignment::TopLeft(),
                .child = ui::SizedBox{.width = 400,
                                      .child = AccentThemePanel{
                                          .theme = theme, .on_select = [](AppAccentTheme) {}}}}}});
    // The previous round left the focus on a chip. Clearing it keeps a ring out of the unfocused
    // samples and lets Tab enter the choices afresh.
    tester_.host().focus().SetPrimary(nullptr);
    tester_.Pump();
    const ui::Rect chip = tester_.RectOf(ByKey("theme-chip:" + name));
    const double y = chip.center().dy;
    // Three pixels out from the chip's edge, on both sides: whole pixels of the ring.
    const std::vector<ui::Offset> ring = {{chip.left - 3, y}, {chip.right + 3, y}};
    std::vector<ui::Color> unfocused;
    for (ui::Offset point : ring) unfocused.push_back(tester_.PixelAt(point));
    // Tab enters the choices at the chosen chip.
    tester_.SendKey(ui::keys::kTab);
    tester_.Pump();
    // Stops here if Tab landed elsewhere, because the contrast figures below would then say
    // nothing about this chip.
    ASSERT_TRUE(tester_
                    .StateOf<ui::PressableState>(ui::testing::Descendant(
                        ByKey("theme-chip:" + name), ui::testing::ByType<ui::Pressable>()))
                    .focus()
                    .has_focus())
        << name;
    for (size_t i = 0; i < ring.size(); ++i) {
      const ui::Color focused = tester_.PixelAt(ring[i]);
      // Equal colours have a contrast ratio of 1, so a ring that is missing or does not reach
      // these points fails too.
      EXPECT_GE(ui::ContrastRatio(focused, unfocused[i]), 3.0)
          << name << ": the ring at " << ring[i].dx << " is " << std::hex << focused.argb()
          << " where the chosen chip shows " << unfocused[i].argb();
    }
  }
}

}  // namespace
}  // namespace lumitrove::app
