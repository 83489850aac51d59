/*
 * Checks the curves as plain functions, then drives controllers and implicit widgets in a
 * WidgetTester, where each Pump moves the frame clock by a stated time. Explicit control goes
 * through Pulse, whose state exposes its controller and records the statuses it reports. The
 * implicit tests pump one tree and then a changed one, and read pixels, rectangles and keys
 * partway and after settling.
 */
#include "ui/toolkit/tree/animation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::ui {
namespace {

using std::chrono::milliseconds;
using testing::ByKey;
using testing::WidgetTester;

// The bounds are inclusive, so equal minimum and maximum, as for Linear, demand an exact result.
struct CurveCase {
  const char* name;
  Curve curve;
  double at_quarter_min, at_quarter_max;
  double at_half_min, at_half_max;
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class CurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveTest, RunsFromZeroToOneWithItsShape) {
  const CurveCase& c = GetParam();
  EXPECT_EQ(c.curve.Transform(0), 0);
  EXPECT_EQ(c.curve.Transform(1), 1);
  EXPECT_EQ(c.curve.Transform(-1), 0);
  EXPECT_EQ(c.curve.Transform(2), 1);
  const double q = c.curve.Transform(0.25), h = c.curve.Transform(0.5);
  EXPECT_GE(q, c.at_quarter_min);
  EXPECT_LE(q, c.at_quarter_max);
  EXPECT_GE(h, c.at_half_min);
  EXPECT_LE(h, c.at_half_max);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = c.curve.Transform(i / 100.0);
    // The curve must never fall; the slack allows for numeric error between neighbouring samples.
    EXPECT_GE(v, last - 1e-9);
    last = v;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Curves, CurveTest,
    ::testing::Values(CurveCase{"Linear", curves::kLinear, 0.25, 0.25, 0.5, 0.5},
                      CurveCase{"EaseInOutIsSymmetric", curves::kEaseInOut, 0.05, 0.2, 0.49, 0.51},
                      CurveCase{"EaseInStartsSlowly", curves::kEaseIn, 0.0, 0.15, 0.25, 0.35},
                      CurveCase{"EaseOutStartsFast", curves::kEaseOut, 0.35, 0.5, 0.65, 0.75},
                      CurveCase{"EaseOutCubic", curves::kEaseOutCubic, 0.5, 0.65, 0.8, 0.92},
                      CurveCase{"EaseInCubic", curves::kEaseInCubic, 0.0, 0.05, 0.05, 0.2}),
    [](const auto& info) { return std::string(info.param.name); });

class PulseState;
// Owns a 520 ms controller and shows its value.
struct Pulse {
  Key key{};
  using StateType = PulseState;
};
// The controller and the recorded statuses are public so that a test can find this state by key
// and work on them directly.
class PulseState final : public State<Pulse> {
 public:
  void InitState() override {
    controller = std::make_unique<AnimationController>(context(), milliseconds(520));
    controller->AddListener([this] { SetState(); });
    // The controller's initial kDismissed is set before this listener exists, so the recorded list
    // begins with the first change.
    controller->AddStatusListener([this](AnimationStatus s) { statuses.push_back(s); });
  }
  // Destroying the controller cancels its pending frame, which the test of a disposed state relies
  // on.
  void Dispose() override { controller.reset(); }
  WidgetRef Build(BuildContext&) override {
    return Opacity{.opacity = controller->value(), .child = Container{.color = Color(0xFF000000)}};
  }
  std::unique_ptr<AnimationController> controller;
  std::vector<AnimationStatus> statuses;
};

TEST(AnimationControllerTest, RunsOverItsDurationOnTheFrameClock) {
  WidgetTester tester({10, 10});
  tester.PumpWidget(Pulse{.key = "p"});
  auto& s = tester.StateOf<PulseState>(ByKey("p"));
  s.controller->Forward();
  tester.Pump();  // the first frame is the start
  tester.Pump(milliseconds(260));
  EXPECT_NEAR(s.controller->value(), 0.5, 0.01);
  // Half of 520 ms gives opacity 0.5, and 0.5 of 255 is 127.5, hence 128 with a little room.
  EXPECT_NEAR(tester.PixelAt({5, 5}).alpha(), 128, 2);
  tester.Pump(milliseconds(260));
  EXPECT_EQ(s.controller->value(), 1);
  // The ticker books its next frame before each tick, so this holds only because finishing cancels
  // that booking.
  EXPECT_FALSE(tester.host().frame_requested());
  s.controller->Reverse();
  tester.PumpAndSettle();
  EXPECT_EQ(s.controller->value(), 0);
  EXPECT_EQ(s.statuses,
            (std::vector<AnimationStatus>{AnimationStatus::kForward, AnimationStatus::kCompleted,
                                          AnimationStatus::kReverse, AnimationStatus::kDismissed}));
}

TEST(AnimationControllerTest, AnimateToFollowsTheCurveAndRepeatRunsUntilStopped) {
  WidgetTester tester({10, 10});
  tester.PumpWidget(Pulse{.key = "p"});
  auto& s = tester.StateOf<PulseState>(ByKey("p"));
  s.controller->AnimateTo(0.8, milliseconds(100), curves::kEaseIn);
  tester.Pump();
  tester.Pump(milliseconds(50));
  // kEaseIn at half time is about 0.315, so the value should be near 0.25 rather than the linear
  // 0.4.
  EXPECT_NEAR(s.controller->value(), 0.8 * curves::kEaseIn.Transform(0.5), 0.01);
  tester.PumpAndSettle();
  EXPECT_NEAR(s.controller->value(), 0.8, 1e-9);
  s.controller->Repeat();
  // 3200 ms spans several laps of 520 ms, so the controller must have restarted itself more than
  // once.
  for (int i = 0; i < 200; ++i) tester.Pump(milliseconds(16));
  EXPECT_TRUE(s.controller->is_animating());
  s.controller->Stop();
  tester.Pump(milliseconds(16));
  EXPECT_FALSE(tester.host().frame_requested());
}

TEST(AnimationControllerTest, ADisposedStateLeavesNoFramesRunning) {
  WidgetTester tester({10, 10});
  tester.PumpWidget(Pulse{.key = "p"});
  // A repeat never ends by itself, so only disposing of the state can stop the frames.
  tester.StateOf<PulseState>(ByKey("p")).controller->Repeat();
  tester.Pump(milliseconds(16));
  tester.PumpWidget(SizedBox{});
  tester.Pump(milliseconds(16));
  EXPECT_FALSE(tester.host().frame_requested());
}

TEST(ImplicitAnimationTest, OpacityMovesToTheNewValue) {
  WidgetTester tester({10, 10});
  auto tree = [](double o) {
    return AnimatedOpacity{.opacity = o,
                           .duration = milliseconds(200),
                           .child = Container{.color = Color(0xFF000000)}};
  };
  tester.PumpWidget(tree(0));
  EXPECT_EQ(tester.PixelAt({5, 5}).alpha(), 0);
  tester.PumpWidget(tree(1));
  // There is no empty Pump first, unlike in the controller tests: the time-zero frame is taken to
  // come from PumpWidget, so this lands at 100 of 200 ms.
  tester.Pump(milliseconds(100));
  EXPECT_NEAR(tester.PixelAt({5, 5}).alpha(), 128, 3);
  tester.PumpAndSettle();
  EXPECT_EQ(tester.PixelAt({5, 5}).alpha(), 255);
}

TEST(ImplicitAnimationTest, ContainerSizeAndColourMoveTogether) {
  WidgetTester tester({300, 100});
  auto tree = [](double w, Color c) {
    // Align lets the container take its own width instead of filling the 300 wide surface.
    return Align{.alignment = Alignment::TopLeft(),
                 .child = AnimatedContainer{.duration = milliseconds(135),
                                            .child = SizedBox{.key = "inside"},
                                            .width = w,
                                            .height = 50,
                                            .decoration = BoxDecoration{.color = c}}};
  };
  tester.PumpWidget(tree(100, Color(0xFF000000)));
  tester.PumpWidget(tree(200, Color(0xFFFFFFFF)));
  // Whole milliseconds make this 67, not 67.5. That is 0.496 of the run, giving a width of 149.6
  // and a red of about 126.6, both within the tolerances.
  tester.Pump(milliseconds(135) / 2);
  EXPECT_NEAR(tester.RectOf(ByKey("inside")).width(), 150, 2);
  EXPECT_NEAR(tester.PixelAt({10, 10}).red(), 128, 4);
  // Retargeted half-way: starts from where it is.
  tester.PumpWidget(tree(100, Color(0xFF000000)));
  // The controller restarts at 0, but the state has taken the current mix as its new beginning, so
  // the width must not jump.
  EXPECT_NEAR(tester.RectOf(ByKey("inside")).width(), 150, 2);
  tester.PumpAndSettle();
  EXPECT_EQ(tester.RectOf(ByKey("inside")).width(), 100);
}

TEST(ImplicitAnimationTest, SwitcherCrossFadesAndDropsTheOldChild) {
  WidgetTester tester({10, 10});
  auto tree = [](const char* key, Color c) {
    return AnimatedSwitcher{.child = Container{.color = c, .key = key},
                            .duration = milliseconds(260),
                            .switch_in_curve = curves::kEaseOutCubic,
                            .switch_out_curve = curves::kEaseInCubic};
  };
  tester.PumpWidget(tree("a", Color(0xFFFF0000)));
  tester.PumpWidget(tree("b", Color(0xFF0000FF)));
  // Halfway through, the incoming curve is already at 0.8 or more while the outgoing one has taken
  // off at most 0.2, so both children are still in the tree.
  tester.Pump(milliseconds(130));
  EXPECT_TRUE(tester.Exists(ByKey("a")));
  EXPECT_TRUE(tester.Exists(ByKey("b")));
  const Color mid = tester.PixelAt({5, 5});
  EXPECT_GT(mid.blue(), 0);
  tester.PumpAndSettle();
  // The old entry is erased in a post-frame callback after its controller reaches 0, so settling
  // has to run that far.
  EXPECT_FALSE(tester.Exists(ByKey("a")));
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFF0000FF));
  // The same key only updates the child.
  tester.PumpWidget(tree("b", Color(0xFF00FF00)));
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFF00FF00));
}

}  // namespace
}  // namespace lumitrove::ui
