/*
 * Drives scrollable widgets through a WidgetTester and reads the outcome back from the
 * ScrollController, widget rectangles, tap callbacks and painted pixels. The fixture pumps one
 * tappable list per test, and gtest builds a new fixture each time, so no offset carries over. The
 * last test stands apart and uses content shorter than its window.
 */
#include "ui/toolkit/scroll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::ui {
namespace {

using std::chrono::milliseconds;
using testing::ByKey;
using testing::WidgetTester;

// Twenty rows of 50 in a 200 x 200 window: 800 pixels to scroll.
class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<WidgetRef> rows;
    for (int i = 0; i < 20; ++i) {
      rows.push_back(GestureDetector{
          .child =
              Container{.height = 50, .color = Color(0xFFFFFFFF), .key = "row" + std::to_string(i)},
          .on_tap = [this, i] { tapped = i; }});
    }
    tester.PumpWidget(ListView{.children = rows, .controller = &controller, .key = "list"});
  }
  // Declared before the tester and so destroyed after it: the list is given a plain pointer to
  // this controller.
  ScrollController controller;
  WidgetTester tester{{200, 200}};
  int tapped = -1;
};

TEST_F(ScrollTest, DraggingMovesTheContentAndHitsFollowIt) {
  tester.Drag(ByKey("list"), {0, -120});
  // The slop is taken from the drag before it moves the content.
  EXPECT_NEAR(controller.offset(), 120 - kTouchSlop, 20);
  const double offset = controller.offset();
  // Row 3 starts at 3 * 50 = 150 in the content, so on screen it sits higher by the offset.
  EXPECT_NEAR(tester.RectOf(ByKey("row3")).top, 150 - offset, 0.01);
  // A tap at window y 10 hits content y offset + 10. With an offset of 102 that is 112, and 112 /
  // 50 gives row 2.
  tester.TapAt({100, 10});
  EXPECT_EQ(tapped, static_cast<int>((offset + 10) / 50));
}

TEST_F(ScrollTest, TheOffsetStaysWithinTheContent) {
  tester.Drag(ByKey("list"), {0, 300});
  EXPECT_EQ(controller.offset(), 0);
  controller.JumpTo(5000);
  EXPECT_EQ(controller.offset(), 800);
  EXPECT_EQ(controller.max_extent(), 800);
  tester.Scroll(ByKey("list"), {0, 100});
  EXPECT_EQ(controller.offset(), 800);
  // Scroll's sign is the reverse of Drag's: a negative y takes the offset back, here 800 - 150 =
  // 650.
  tester.Scroll(ByKey("list"), {0, -150});
  EXPECT_EQ(controller.offset(), 650);
}

TEST_F(ScrollTest, AFlingGoesOnAfterReleaseAndComesToRest) {
  const Offset start = tester.CenterOf(ByKey("list"));
  tester.Press(start);
  for (int i = 1; i <= 5; ++i) tester.MoveTo(start + Offset{0, -20.0 * i});
  tester.Release();
  const double released_at = controller.offset();
  tester.PumpAndSettle(milliseconds(16));
  EXPECT_GT(controller.offset(), released_at + 50);
  EXPECT_LE(controller.offset(), 800);
  EXPECT_FALSE(controller.is_moving());
}

TEST_F(ScrollTest, AnimateToArrivesExactly) {
  controller.AnimateTo(400, milliseconds(300));
  tester.Pump();
  tester.Pump(milliseconds(150));
  // Half the time has passed, but just the bounds are checked, so the test does not depend on the
  // easing curve.
  EXPECT_GT(controller.offset(), 0);
  EXPECT_LT(controller.offset(), 400);
  tester.PumpAndSettle();
  EXPECT_EQ(controller.offset(), 400);
}

TEST_F(ScrollTest, TheScrollBarShowsWhereTheContentIs) {
  // The rows are painted 0xFFFFFFFF across the window, so another colour at x 196 must come from
  // the bar's thumb.
  const Color top_thumb = tester.PixelAt({196, 5});
  EXPECT_NE(top_thumb, Color(0xFFFFFFFF));
  EXPECT_EQ(tester.PixelAt({196, 190}), Color(0xFFFFFFFF));
  controller.JumpTo(800);
  tester.Pump();
  EXPECT_EQ(tester.PixelAt({196, 5}), Color(0xFFFFFFFF));
  EXPECT_NE(tester.PixelAt({196, 190}), Color(0xFFFFFFFF));
}

TEST(ScrollViewTest, ShortContentHasNoScrollBarAndDoesNotMove) {
  ScrollController controller;
  WidgetTester tester({200, 200});
  tester.PumpWidget(SingleChildScrollView{
      .child = Container{.height = 100, .color = Color(0xFFFFFFFF)}, .controller = &controller});
  tester.Drag(testing::ByType<SingleChildScrollView>(), {0, -80});
  EXPECT_EQ(controller.offset(), 0);
  EXPECT_EQ(tester.PixelAt({196, 5}), Color(0xFFFFFFFF));
}

}  // namespace
}  // namespace lumitrove::ui
