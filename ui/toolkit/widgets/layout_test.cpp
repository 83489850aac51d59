/*
 * Pumps small widget trees into a test window of a known size and checks where a keyed box ends
 * up. Most checks are rows of one table: a parameterized test builds the row's tree, pumps it and
 * compares the four edges of the box found by key. The window gives the root tight constraints, so
 * rows that need a widget's own size wrap it in a helper that loosens them. The remaining tests
 * cover fitting a size to constraints, building from constraints during layout, and stacks that
 * paint one child. Each tree has to be pumped before rectangles or pixels are read, since pumping
 * is what lays it out.
 */
#include "ui/toolkit/widgets/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::WidgetTester;

// A box of a fixed size that tests look up by key.
WidgetRef Box(const char* key, std::optional<double> w, std::optional<double> h) {
  // A missing width or height leaves that axis to the parent's constraints, while kInfinity asks
  // for all the room. Under tight constraints even a fixed size gives way to the parent's.
  return SizedBox{.width = w, .height = h, .key = key};
}

struct LayoutCase {
  const char* name;
  Size viewport;
  // Called inside the test body, so the widgets are made while the test runs and not when the
  // parameter list is created.
  std::function<WidgetRef()> tree;
  // The box to measure, which may be the widget under test itself or one of its descendants.
  const char* key;
  // Edges in window coordinates in the order left, top, right, bottom; the last two are not a
  // width and a height.
  Rect expected;
};

// Cases are shown by name, never by their bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, PlacesTheChild) {
  const LayoutCase& c = GetParam();
  WidgetTester tester(c.viewport);
  tester.PumpWidget(c.tree());
  const Rect r = tester.RectOf(ByKey(c.key));
  EXPECT_NEAR(r.left, c.expected.left, 0.01);
  EXPECT_NEAR(r.top, c.expected.top, 0.01);
  EXPECT_NEAR(r.right, c.expected.right, 0.01);
  EXPECT_NEAR(r.bottom, c.expected.bottom, 0.01);
}

// Puts a tree at the top-left with loose constraints of the viewport's size.
WidgetRef Loose(WidgetRef child) {
  // Align fills the window but lets its child be smaller. Without it, a root widget would be
  // forced to the size of the viewport.
  return Align{.alignment = Alignment::TopLeft(), .child = std::move(child)};
}

// The lambda at the end turns each row's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Widgets, LayoutTest,
    ::testing::Values(
        LayoutCase{
            "PaddingDeflatesTheTightBox",
            {100, 100},
            [] {
              // The infinite box is cut to what the padding leaves: 100 - 10 - 10 = 80 wide and
              // 100 - 20 - 20 = 60 high.
              return Padding{.padding = {10, 20, 10, 20}, .child = Box("c", kInfinity, kInfinity)};
            },
            "c",
            {10, 20, 90, 80}},
        LayoutCase{"CenterPlacesTheChildInTheMiddle",
                   {100, 100},
                   [] { return Center{.child = Box("c", 40, 20)}; },
                   "c",
                   {30, 40, 70, 60}},
        LayoutCase{
            "AlignBottomRight",
            {100, 100},
            [] { return Align{.alignment = Alignment::BottomRight(), .child = Box("c", 40, 20)}; },
            "c",
            {60, 80, 100, 100}},
        LayoutCase{
            "AlignWithFactorsShrinksAroundTheChild",
            {100, 100},
            [] {
              // The key is on the inner Align, so its own size is measured: 10 * 2 = 20 wide and
              // 10 * 3 = 30 high.
              return Loose(Align{
                  .width_factor = 2, .height_factor = 3, .child = Box("c", 10, 10), .key = "a"});
            },
            "a",
            {0, 0, 20, 30}},
        LayoutCase{"RowSpaceBetweenSpreadsTheRoom",
                   {100, 50},
                   [] {
                     // The free 100 - 30 = 70 is split into two gaps of 35, so "b" starts at 10 +
                     // 35 = 45. The default centring across the row gives a top of (50 - 10) / 2 =
                     // 20.
                     return Row{.children = {Box("a", 10, 10), Box("b", 10, 10), Box("c", 10, 10)},
                                .main_axis_alignment = MainAxisAlignment::kSpaceBetween};
                   },
                   "b",
                   {45, 20, 55, 30}},
        LayoutCase{"RowSpaceEvenly",
                   {100, 50},
                   [] {
                     // The free 60 makes three equal gaps of 20, before, between and after the
                     // boxes, so "b" starts at 20 + 20 + 20 = 60.
                     return Row{.children = {Box("a", 20, 10), Box("b", 20, 10)},
                                .main_axis_alignment = MainAxisAlignment::kSpaceEvenly,
                                .cross_axis_alignment = CrossAxisAlignment::kStart};
                   },
                   "b",
                   {60, 0, 80, 10}},
        LayoutCase{"ExpandedSharesTheFreeRoomByFlex",
                   {100, 50},
                   [] {
                     // The fixed box takes its 10 first. The other 90 is shared by a total flex of
                     // 3, so "one" gets 30 and "two" gets 60, starting at 40.
                     return Row{
                         .children = {Box("fixed", 10, 10),
                                      Expanded{.child = Box("one", std::nullopt, 10)},
                                      Expanded{.child = Box("two", std::nullopt, 10), .flex = 2}}};
                   },
                   "two",
                   {40, 20, 100, 30}},
        LayoutCase{"FlexibleMayStaySmaller",
                   {100, 50},
                   [] {
                     // Each child has a share of 50. The flexible one uses only 20 and its other
                     // 30 is not handed on: "e" moves up to 20 but stays 50 wide, leaving the end
                     // of the row empty.
                     return Row{.children = {Flexible{.child = Box("f", 20, 10)},
                                             Expanded{.child = Box("e", std::nullopt, 10)}}};
                   },
                   "e",
                   {20, 20, 70, 30}},
        LayoutCase{"RowSpacingBetweenChildren",
                   {100, 50},
                   [] {
                     return Row{.children = {Box("a", 10, 10), Box("b", 10, 10)},
                                .cross_axis_alignment = CrossAxisAlignment::kStart,
                                .spacing = 7};
                   },
                   "b",
                   {17, 0, 27, 10}},
        LayoutCase{"ColumnOfMinimalSizeCentredInTheWindow",
                   {100, 100},
                   [] {
                     // The column is as wide as its widest child, 50, and as high as both
                     // together, 30. With the default main axis size it would take the full height
                     // instead, and its top would be 0.
                     return Center{.child = Column{.children = {Box("a", 30, 10), Box("b", 50, 20)},
                                                   .main_axis_size = MainAxisSize::kMin,
                                                   .key = "col"}};
                   },
                   "col",
                   {25, 35, 75, 65}},
        LayoutCase{"ColumnStretchGivesTheFullWidth",
                   {100, 100},
                   [] {
                     return Column{.children = {Box("a", std::nullopt, 10)},
                                   .cross_axis_alignment = CrossAxisAlignment::kStretch};
                   },
                   "a",
                   {0, 0, 100, 10}},
        LayoutCase{"ColumnEndAlignment",
                   {100, 100},
                   [] {
                     return Column{.children = {Box("a", 10, 10)},
                                   .main_axis_alignment = MainAxisAlignment::kEnd,
                                   .cross_axis_alignment = CrossAxisAlignment::kEnd};
                   },
                   "a",
                   {90, 90, 100, 100}},
        LayoutCase{"PositionedBetweenLeftAndRight",
                   {100, 100},
                   [] {
                     // With no width given, the two edges set it: 100 - 23 - 23 = 54.
                     return Stack{.children = {Positioned{.child = Box("p", std::nullopt, 10),
                                                          .left = 23,
                                                          .top = 5,
                                                          .right = 23}}};
                   },
                   "p",
                   {23, 5, 77, 15}},
        LayoutCase{"PositionedFromTheBottomRight",
                   {100, 100},
                   [] {
                     // The size comes from Positioned, as the box names none. The far edges are
                     // 100 - 8 = 92 and 100 - 12 = 88, and the near ones follow by taking off 30
                     // and 20.
                     return Stack{
                         .children = {Positioned{.child = Box("p", std::nullopt, std::nullopt),
                                                 .right = 8,
                                                 .bottom = 12,
                                                 .width = 30,
                                                 .height = 20}}};
                   },
                   "p",
                   {62, 68, 92, 88}},
        LayoutCase{"StackSizesToItsLargestChildAndAligns",
                   {100, 100},
                   [] {
                     // The stack becomes 60 by 40 from "big", and "small" is centred in that and
                     // not in the window: (60 - 20) / 2 = 20 and (40 - 20) / 2 = 10.
                     return Loose(Stack{.children = {Box("big", 60, 40), Box("small", 20, 20)},
                                        .alignment = Alignment::Center()});
                   },
                   "small",
                   {20, 10, 40, 30}},
        LayoutCase{"WrapStartsANewRunWhenFull",
                   {100, 100},
                   [] {
                     // Two boxes and a gap take 90 of the 100, and a third would need 140, so "c"
                     // opens a new run at 10 + 8 = 18.
                     return Loose(
                         Wrap{.children = {Box("a", 40, 10), Box("b", 40, 10), Box("c", 40, 12)},
                              .spacing = 10,
                              .run_spacing = 8});
                   },
                   "c",
                   {0, 18, 40, 30}},
        LayoutCase{"AspectRatioFromTheWidth",
                   {360, 1000},
                   [] {
                     // The height follows from the width, 360 / (16 / 15) = 337.5, which fits
                     // because the window is 1000 high.
                     return Loose(
                         SizedBox{.width = 360,
                                  .child = AspectRatio{.aspect_ratio = 16.0 / 15,
                                                       .child = Box("c", kInfinity, kInfinity)}});
                   },
                   "c",
                   {0, 0, 360, 337.5}},
        LayoutCase{"FractionallySizedBoxTakesAFraction",
                   {200, 100},
                   [] {
                     return FractionallySizedBox{.width_factor = 0.5,
                                                 .height_factor = 0.25,
                                                 .child = Box("c", kInfinity, kInfinity)};
                   },
                   "c",
                   {50, 37.5, 150, 62.5}},
        LayoutCase{"CentredMaximumWidth",
                   {800, 100},
                   [] {
                     // The constraints read least width, greatest width, least height, greatest
                     // height. Align loosens the window's 800, which lets the 640 limit hold; the
                     // rest is split into 80 on either side.
                     return Align{.alignment = Alignment::TopCenter(),
                                  .child = ConstrainedBox{.constraints = {0, 640, 0, kInfinity},
                                                          .child = Box("c", kInfinity, 30)}};
                   },
                   "c",
                   {80, 0, 720, 30}},
        LayoutCase{"SizedBoxWithinTightConstraintsTakesThem",
                   {100, 100},
                   [] { return Box("c", 30, 30); },
                   "c",
                   {0, 0, 100, 100}},
        LayoutCase{"FittedBoxScalesDownAWideChild",
                   {100, 100},
                   [] {
                     // The width allows a scale of 0.5 and the height 2.5, and the smaller wins.
                     // The child shows as 100 by 10, centred at (50 - 10) / 2 = 20; the rectangle
                     // read back includes the scaling.
                     return Loose(SizedBox{
                         .width = 100,
                         .height = 50,
                         .child = FittedBox{
                             .child = Box("c", 200, 20), .fit = BoxFit::kScaleDown, .key = "fit"}});
                   },
                   "c",
                   {0, 20, 100, 30}},
        LayoutCase{"TransformScalesAboutTheCentre",
                   {100, 100},
                   [] { return Transform::Scale(0.5, Box("c", kInfinity, kInfinity)); },
                   "c",
                   {25, 25, 75, 75}},
        LayoutCase{"ContainerMarginPaddingAndSize",
                   {200, 200},
                   [] {
                     // Width and height include the padding but not the margin: the box spans 5 to
                     // 105 across and 5 to 65 down, and the padding then takes 10 and 4 off each
                     // side.
                     return Loose(Container{.child = Box("c", kInfinity, kInfinity),
                                            .width = 100,
                                            .height = 60,
                                            .margin = EdgeInsets::All(5),
                                            .padding = EdgeInsets::Symmetric(10, 4)});
                   },
                   "c",
                   {15, 9, 95, 61}}),
    [](const auto& info) { return std::string(info.param.name); });

// The one fitting rule behind aspect-ratio boxes, fitted boxes and images: the ratio is kept
// until a limit cannot be met with it, and then the limit wins.
TEST(BoxConstraintsTest, ConstrainKeepingAspect) {
  struct Case {
    BoxConstraints constraints;
    Size natural;
    Size expected;
  };
  // In the fourth row, 200 by 20 shrinks to 100 by 10, which is below the least height of 50,
  // while a height of 50 would need a width of 500. Both limits then apply and the ratio is lost.
  // The last row has a zero width, so there is no ratio to keep.
  const Case cases[] = {
      {{0, 100, 0, 100}, {200, 50}, {100, 25}},  // shrunk to the width
      {{0, 100, 0, 40}, {50, 100}, {20, 40}},    // shrunk to the height
      {{60, 200, 0, 200}, {20, 10}, {60, 30}},   // grown to the least width
      {{0, 100, 50, 60}, {200, 20}, {100, 50}},  // the limits leave no room for the ratio
      {{30, 30, 30, 30}, {100, 10}, {30, 30}},   // tight
      {{5, 100, 5, 100}, {0, 10}, {5, 10}},      // empty: only clamped
  };
  for (const Case& c : cases) {
    const Size s = c.constraints.ConstrainKeepingAspect(c.natural);
    // The natural size is added to the message because it tells the rows apart when one fails.
    EXPECT_DOUBLE_EQ(s.width, c.expected.width) << c.natural.width << "x" << c.natural.height;
    EXPECT_DOUBLE_EQ(s.height, c.expected.height) << c.natural.width << "x" << c.natural.height;
  }
}

TEST(LayoutBuilderTest, ChoosesTheLayoutByTheWidthBreakpoint) {
  auto tree = [] {
    return LayoutBuilder{.builder = [](BuildContext&, const BoxConstraints& c) -> WidgetRef {
      // The comparison is strict, so a width of exactly 300 already gets the row.
      if (c.max_width < 300) {
        return Column{.children = {Box("title", 50, 10), Box("trailing", 50, 10)},
                      .cross_axis_alignment = CrossAxisAlignment::kStart};
      }
      return Row{.children = {Box("title", 50, 10), Box("trailing", 50, 10)},
                 .cross_axis_alignment = CrossAxisAlignment::kStart};
    }};
  };
  // One width just under the breakpoint and one exactly on it.
  for (double width : {299.0, 300.0}) {
    SCOPED_TRACE(width);
    WidgetTester tester({width, 100});
    tester.PumpWidget(tree());
    const Rect trailing = tester.RectOf(ByKey("trailing"));
    if (width < 300) {
      // In the column "trailing" sits below the title's 10; in the row it sits after the title's
      // 50.
      EXPECT_EQ(trailing.top, 10);
      EXPECT_EQ(trailing.left, 0);
    } else {
      EXPECT_EQ(trailing.top, 0);
      EXPECT_EQ(trailing.left, 50);
    }
  }
}

TEST(LayoutBuilderTest, RebuildsWhenTheWindowNarrows) {
  WidgetTester tester({400, 100});
  int builds = 0;
  tester.PumpWidget(
      LayoutBuilder{.builder = [&builds](BuildContext&, const BoxConstraints& c) -> WidgetRef {
        ++builds;
        return Box(c.max_width < 300 ? "narrow" : "wide", 10, 10);
      }});
  EXPECT_TRUE(tester.Exists(ByKey("wide")));
  // The new tree is checked with no Pump in between, so the resize itself must have laid out and
  // rebuilt.
  tester.SetSize({250, 100});
  EXPECT_TRUE(tester.Exists(ByKey("narrow")));
  EXPECT_FALSE(tester.Exists(ByKey("wide")));
  // A further frame at the same size must not call the builder again: the count stays at one build
  // for each of the two widths.
  tester.Pump();
  EXPECT_EQ(builds, 2);
}

TEST(IndexedStackTest, LaysOutEveryChildAndPaintsOnlyTheChosenOne) {
  WidgetTester tester({100, 100});
  auto tree = [](size_t index) {
    return IndexedStack{
        .children = {Container{.child = Box("a", 20, 20), .color = Color(0xFFFF0000)},
                     Container{.child = Box("b", 40, 40), .color = Color(0xFF0000FF)}},
        .index = index};
  };
  tester.PumpWidget(Loose(tree(0)));
  // "b" is not the chosen child here, yet it has its full size.
  EXPECT_EQ(tester.RectOf(ByKey("b")).size(), (Size{40, 40}));
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFFFF0000));
  // This point is inside the 40 by 40 of "b" but outside the 20 by 20 of "a", so it stays
  // unpainted only if "b" is skipped.
  EXPECT_EQ(tester.PixelAt({30, 30}), Color());
  // The same tester gets the new index, so this updates the existing tree. Both boxes cover the
  // point at 5, 5, and its colour tells which one was painted.
  tester.PumpWidget(Loose(tree(1)));
  EXPECT_EQ(tester.PixelAt({5, 5}), Color(0xFF0000FF));
}

}  // namespace
}  // namespace lumitrove::ui
