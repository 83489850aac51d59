/*
 * Drives whole widget trees through a WidgetTester and checks what comes out: pixels, laid-out
 * rectangles, labels, observer calls and requested frames. The application tests share ThemeProbe,
 * which turns the theme into a fill colour and the media width into a box width, so that both can
 * be read from outside. Each test builds its own tester, and those that change a tree, the clock
 * or the window size look again after the change.
 */
#include "ui/toolkit/tree/app.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/platform.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::ui {
namespace {

using std::chrono::milliseconds;
using testing::ByKey;
using testing::WidgetTester;

// A plain struct can serve as a theme extension; it is looked up by its type.
struct Glow {
  Color color;
};

// Shows the theme's primary colour and the media's width.
struct ThemeProbe {
  WidgetRef Build(BuildContext& context) const {
    const ThemeData& theme = Theme::Of(context);
    const MediaData& media = MediaQuery::Of(context);
    // Null when the theme carries no Glow; the fill then falls back to the primary colour.
    const Glow* glow = theme.Extension<Glow>();
    return Container{.child = SizedBox{.width = media.size.width, .height = 10, .key = "media"},
                     .color = glow ? glow->color : theme.color_scheme.primary};
  }
};

ThemeData WithPrimary(Color c) {
  ThemeData t;
  t.color_scheme.primary = c;
  return t;
}

TEST(AppTest, ThemeChangesAnimateAndExtensionsAreFound) {
  WidgetTester tester({100, 100});
  // The dark theme is white in each App made here, so just the light theme and the mode vary
  // between pumps.
  auto app = [](ThemeData light, ThemeMode mode) {
    return App{.home = [](BuildContext&) -> WidgetRef { return ThemeProbe{}; },
               .theme = std::move(light),
               .dark_theme = WithPrimary(Color(0xFFFFFFFF)),
               .theme_mode = mode};
  };
  tester.PumpWidget(app(WithPrimary(Color(0xFF000000)), ThemeMode::kLight));
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFF000000));
  tester.PumpWidget(app(WithPrimary(Color(0xFF000000)), ThemeMode::kDark));
  // Halfway through App's default 200 ms animation: red runs from 0 to 255, so it should be near
  // 128.
  tester.Pump(milliseconds(100));
  EXPECT_NEAR(tester.PixelAt({5, 5}).red(), 128, 3);
  tester.PumpAndSettle();
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFFFFFFFF));
  // The primary stays black, so green can come only from the extension and shows that it is still
  // found once the animation ends.
  ThemeData with_glow = WithPrimary(Color(0xFF000000));
  with_glow.SetExtension(Glow{Color(0xFF00FF00)});
  tester.PumpWidget(app(with_glow, ThemeMode::kLight));
  tester.PumpAndSettle();
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFF00FF00));
}

TEST(AppTest, MediaFollowsTheWindowAndTheFrameWrapsEveryScreen) {
  WidgetTester tester({800, 300});
  tester.PumpWidget(App{.home = [](BuildContext&) -> WidgetRef { return ThemeProbe{}; },
                        .builder = [](BuildContext& context, WidgetRef child) -> WidgetRef {
                          // A copy: the narrowed width reaches the child through the new
                          // MediaQuery, while the outer scope keeps the window's.
                          MediaData media = MediaQuery::Of(context);
                          media.size.width = std::min(media.size.width, 640.0);
                          return Align{
                              .alignment = Alignment::TopCenter(),
                              .child = SizedBox{.width = media.size.width,
                                                .child = MediaQuery{.data = media, .child = child},
                                                .key = "desktop-phone-frame"}};
                        }});
  // min(800, 640) = 640, centred: the left edge is (800 - 640) / 2 = 80 and the right edge 720.
  EXPECT_EQ(tester.RectOf(ByKey("desktop-phone-frame")), (Rect{80, 0, 720, 300}));
  EXPECT_EQ(tester.RectOf(ByKey("media")).width(), 640);
  // 500 is under the 640 limit, so the window's own width passes through.
  tester.SetSize({500, 300});
  EXPECT_EQ(tester.RectOf(ByKey("media")).width(), 500);
}

TEST(LifecycleTest, ObserversHearChangesOnceEach) {
  WidgetTester tester({10, 10});
  EXPECT_FALSE(tester.host().lifecycle_state().has_value());
  std::vector<AppLifecycleState> seen;
  const uint64_t id =
      tester.host().AddLifecycleObserver([&](AppLifecycleState s) { seen.push_back(s); });
  tester.host().SetLifecycleState(AppLifecycleState::kResumed);
  // Setting the current state again must not be reported, so one kResumed is expected.
  tester.host().SetLifecycleState(AppLifecycleState::kResumed);
  tester.host().SetLifecycleState(AppLifecycleState::kHidden);
  tester.host().RemoveLifecycleObserver(id);
  // Follows the removal, so it must not be recorded.
  tester.host().SetLifecycleState(AppLifecycleState::kResumed);
  EXPECT_EQ(seen, (std::vector<AppLifecycleState>{AppLifecycleState::kResumed,
                                                  AppLifecycleState::kHidden}));
}

}  // namespace
}  // namespace lumitrove::ui

namespace lumitrove::ui {
namespace {

TEST(PlatformTest, TheDriverMarksTestModeAndLicencesLoadOnDemand) {
  WidgetTester tester({10, 10});
  EXPECT_TRUE(InTestMode());
  int loads = 0;
  // Adding a loader must not run it; the count stays 0 until Collect.
  LicenseRegistry::AddLoader([&loads] {
    ++loads;
    return std::vector<LicenseEntry>{{{"Roboto"}, "Apache License 2.0"}};
  });
  EXPECT_EQ(loads, 0);
  const auto all = LicenseRegistry::Collect();
  // Stops the test on a wrong size, because all[0] is read next.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].packages, (std::vector<std::string>{"Roboto"}));
  EXPECT_EQ(loads, 1);
}

TEST(ProgressTest, AFixedValueFillsItsShareAndSpinningKeepsFramesComing) {
  WidgetTester tester({100, 100});
  // The ring of 80 spans 10 to 90; with a stroke of 8, x = 86 and x = 14 fall in the middle of the
  // stroke.
  tester.PumpWidget(
      Center{.child = CircularProgressIndicator{
                 .value = 0.5, .size = 80, .stroke_width = 8, .color = Color(0xFFFF0000)}});
  EXPECT_EQ(tester.PixelAt({86, 50}).red(), 255);  // right half: drawn
  EXPECT_EQ(tester.PixelAt({14, 50}).alpha(), 0);  // left half: not
  EXPECT_FALSE(tester.host().frame_requested());
  // With no value the indicator spins, so it still wants a frame after 16 ms.
  tester.PumpWidget(Center{.child = CircularProgressIndicator{.size = 17, .stroke_width = 2}});
  tester.Pump(milliseconds(16));
  EXPECT_TRUE(tester.host().frame_requested());

  // A quarter of the 100 wide bar ends at x = 25: x = 10 shows the fill, x = 50 the track.
  tester.PumpWidget(LinearProgressIndicator{
      .value = 0.25, .height = 4, .color = Color(0xFF00FF00), .track = Color(0xFF0000FF)});
  EXPECT_EQ(tester.PixelAt({10, 2}), Color(0xFF00FF00));
  EXPECT_EQ(tester.PixelAt({50, 2}), Color(0xFF0000FF));
}

TEST(SemanticsTest, LabelsAndTooltipsAreFound) {
  WidgetTester tester({100, 100});
  tester.PumpWidget(App{.home = [](BuildContext&) -> WidgetRef {
    return Row{
        .children = {
            Semantics{.child = SizedBox{.width = 10}, .label = "Отключить VPN", .button = true},
            Tooltip{.message = "Настройки", .child = SizedBox{.width = 10}}}};
  }});
  EXPECT_TRUE(tester.Exists(testing::ByLabel("Отключить VPN")));
  EXPECT_TRUE(tester.Exists(testing::ByLabel("Настройки")));
  // A label that is not in the tree shows that the finder does not match just anything.
  EXPECT_FALSE(tester.Exists(testing::ByLabel("Подключить VPN")));
}

}  // namespace
}  // namespace lumitrove::ui
