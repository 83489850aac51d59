#include "ui/toolkit/widgets/scroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/listenable.h"

namespace lumitrove::ui {
namespace {

using std::chrono::milliseconds;
using testing::ByKey;
using testing::DifferentPixels;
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
          .on_tap = [this, i] { tapped_ = i; }});
    }
    tester_.PumpWidget(ListView{.children = rows, .controller = &controller_, .key = "list"});
  }
  ScrollController controller_;
  WidgetTester tester_{{200, 200}};
  int tapped_ = -1;
};

TEST_F(ScrollTest, DraggingMovesTheContentAndHitsFollowIt) {
  tester_.Drag(ByKey("list"), {0, -120});
  // The slop is taken from the drag before it moves the content.
  EXPECT_NEAR(controller_.offset(), 120 - kTouchSlop, 20);
  const double offset = controller_.offset();
  EXPECT_NEAR(tester_.RectOf(ByKey("row3")).top, 150 - offset, 0.01);
  tester_.TapAt({100, 10});
  EXPECT_EQ(tapped_, static_cast<int>((offset + 10) / 50));
}

TEST_F(ScrollTest, TheOffsetStaysWithinTheContent) {
  tester_.Drag(ByKey("list"), {0, 300});
  EXPECT_EQ(controller_.offset(), 0);
  controller_.JumpTo(5000);
  EXPECT_EQ(controller_.offset(), 800);
  EXPECT_EQ(controller_.max_extent(), 800);
  tester_.Scroll(ByKey("list"), {0, 100});
  EXPECT_EQ(controller_.offset(), 800);
  tester_.Scroll(ByKey("list"), {0, -150});
  EXPECT_EQ(controller_.offset(), 650);
}

TEST_F(ScrollTest, AFlingGoesOnAfterReleaseAndComesToRest) {
  const Offset start = tester_.CenterOf(ByKey("list"));
  tester_.Press(start);
  for (int i = 1; i <= 5; ++i) tester_.MoveTo(start + Offset{0, -20.0 * i});
  tester_.Release();
  const double released_at = controller_.offset();
  tester_.PumpAndSettle(milliseconds(16));
  EXPECT_GT(controller_.offset(), released_at + 50);
  EXPECT_LE(controller_.offset(), 800);
  EXPECT_FALSE(controller_.is_moving());
}

TEST_F(ScrollTest, AnimateToArrivesExactly) {
  controller_.AnimateTo(400, milliseconds(300));
  tester_.Pump();
  tester_.Pump(milliseconds(150));
  EXPECT_GT(controller_.offset(), 0);
  EXPECT_LT(controller_.offset(), 400);
  tester_.PumpAndSettle();
  EXPECT_EQ(controller_.offset(), 400);
}

TEST_F(ScrollTest, TheScrollBarShowsWhereTheContentIs) {
  const Color top_thumb = tester_.PixelAt({196, 5});
  EXPECT_NE(top_thumb, Color(0xFFFFFFFF));
  EXPECT_EQ(tester_.PixelAt({196, 190}), Color(0xFFFFFFFF));
  controller_.JumpTo(800);
  tester_.Pump();
  EXPECT_EQ(tester_.PixelAt({196, 5}), Color(0xFFFFFFFF));
  EXPECT_NE(tester_.PixelAt({196, 190}), Color(0xFFFFFFFF));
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

// Black content 300 tall on white in a 100 x 100 viewport that fades over its last 20 pixels,
// scrolled to `offset`: the grey of the window's bottom row and of a row above the fade. With
// `backdrop` the content blurs what lies beneath it, so it is painted live, not from a picture.
struct FadeCase {
  const char* name;
  bool backdrop;
  double offset;
  int bottom_grey;
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class TrailingFadeTest : public ::testing::TestWithParam<FadeCase> {};

TEST_P(TrailingFadeTest, TheFarEdgeFadesWhileContentLiesBeyond) {
  const FadeCase& c = GetParam();
  ScrollController controller(c.offset);
  WidgetRef content = Container{.height = 300, .color = Color(0xFF000000)};
  if (c.backdrop) {
    content = Stack{
        .children = {content, Positioned::Fill(ClipRect{
                                  .child = BackdropFilter{.sigma = 2, .child = SizedBox{}}})}};
  }
  WidgetTester tester({100, 100});
  tester.PumpWidget(Stack{
      .children = {Positioned::Fill(Container{.color = Color(0xFFFFFFFF)}),
                   Positioned::Fill(SingleChildScrollView{.child = content,
                                                          .controller = &controller,
                                                          .scrollbar_color = Color(0x00000000),
                                                          .trailing_fade = 20})}});
  EXPECT_EQ(tester.PixelAt({50, 70}).red(), 0);
  EXPECT_NEAR(tester.PixelAt({50, 99}).red(), c.bottom_grey, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingFadeTest,
    ::testing::Values(
        // The bottom row keeps 1/40 of its content.
        FadeCase{"ContentBeyond", false, 0, 249}, FadeCase{"ContentBeyondLive", true, 0, 249},
        // Ten pixels from the end the fade is half as deep.
        FadeCase{"NearTheEnd", false, 190, 124}, FadeCase{"NearTheEndLive", true, 190, 124},
        // At the end the last row rests unfaded.
        FadeCase{"AtTheEnd", false, 200, 0}, FadeCase{"AtTheEndLive", true, 200, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The viewport keeps a picture of its content: whatever scrolls, changes inside or both must
// come out exactly as a fresh tree painted whole at the same offset.
struct PictureModel : ChangeNotifier {
  std::vector<Color> rows = std::vector<Color>(30, Color(0xC0208040));
  void Changed() { NotifyListeners(); }
};

// Stripes behind a 100 x 60 list at (10, 10) of thirty translucent rows of 15 (every third
// with a picture of its own), and a live box under it; a blur over the stripes in the third
// row when asked for.
WidgetRef PictureScene(PictureModel& m, ScrollController& controller, bool backdrop) {
  std::vector<WidgetRef> stripes;
  for (int i = 0; i < 12; ++i) {
    stripes.push_back(Container{.width = 10, .color = Color(i % 2 ? 0xFFFFFFFF : 0xFF3050D0)});
  }
  std::vector<WidgetRef> rows;
  for (int i = 0; i < 30; ++i) {
    WidgetRef row =
        ListenableBuilder{.listenable = &m, .builder = [&m, i](BuildContext&) -> WidgetRef {
                            return Container{.height = 15, .color = m.rows[i]};
                          }};
    if (i % 3 == 0) row = RepaintBoundary{.child = row};
    if (i == 2 && backdrop) {
      row =
          Stack{.children = {row, Positioned::Fill(ClipRect{
                                      .child = BackdropFilter{.sigma = 3, .child = SizedBox{}}})}};
    }
    rows.push_back(row);
  }
  return Stack{
      .children = {Positioned::Fill(Row{.children = stripes}),
                   Positioned{.child = SingleChildScrollView{.child = Column{.children = rows},
                                                             .controller = &controller,
                                                             .key = "list"},
                              .left = 10,
                              .top = 10,
                              .width = 100,
                              .height = 60},
                   Positioned{.child = Container{.color = Color(0xFF000000)},
                              .left = 0,
                              .top = 80,
                              .width = 120,
                              .height = 20}}};
}

RenderViewport* ViewportIn(RenderObject& r) {
  if (auto* v = dynamic_cast<RenderViewport*>(&r)) return v;
  RenderViewport* found = nullptr;
  r.VisitChildren([&found](RenderObject& c) {
    if (!found) found = ViewportIn(c);
  });
  return found;
}

struct PictureCase {
  const char* name;
  bool backdrop;
  // One frame each.
  std::vector<std::function<void(PictureModel&, ScrollController&)>> frames;
  // What the last frame repainted, in device pixels.
  Rect repainted;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class ViewportPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ViewportPictureTest, MatchesAWholeRepaintAtTheSameOffset) {
  const PictureCase& c = GetParam();
  PictureModel model;
  ScrollController controller;
  WidgetTester tester({120, 100});
  tester.PumpWidget(PictureScene(model, controller, c.backdrop));
  for (const auto& frame : c.frames) {
    frame(model, controller);
    model.Changed();
    tester.Pump();
  }
  EXPECT_EQ(tester.host().last_repaint_bounds(), c.repainted);

  ScrollController fresh_controller(controller.offset());
  WidgetTester fresh({120, 100});
  fresh.PumpWidget(PictureScene(model, fresh_controller, c.backdrop));
  EXPECT_EQ(DifferentPixels(tester.host().surface(), fresh.host().surface()), 0);
}

auto JumpTo(double offset) {
  return [offset](PictureModel&, ScrollController& c) { c.JumpTo(offset); };
}
auto Recolour(int row, Color colour) {
  return [row, colour](PictureModel& m, ScrollController&) { m.rows[row] = colour; };
}
constexpr Rect kListBox{9, 9, 111, 71};  // the list's box and a pixel of slack

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewportPictureTest,
    ::testing::Values(
        PictureCase{"Down", false, {JumpTo(40)}, kListBox},
        PictureCase{"DownAndBack", false, {JumpTo(40), JumpTo(25), JumpTo(0)}, kListBox},
        PictureCase{"FartherThanTheBox", false, {JumpTo(30), JumpTo(300)}, kListBox},
        // Drawn at whole device pixels, as a fresh tree at that offset is.
        PictureCase{"ToAFraction", false, {JumpTo(12.4), JumpTo(31.7)}, kListBox},
        // The row's own picture (the list at 30: row 3 at 45 .. 60, in the window 25 .. 40).
        PictureCase{"RowWithAPictureChanges",
                    false,
                    {JumpTo(30), Recolour(3, Color(0x80FF0000))},
                    {9, 24, 111, 41}},
        PictureCase{"RowChanges", false, {JumpTo(30), Recolour(4, Color(0x80FF0000))}, kListBox},
        PictureCase{"RowOutOfViewChangesThenComesIntoView",
                    false,
                    {JumpTo(30), Recolour(0, Color(0xFFFF0000)), JumpTo(0)},
                    kListBox},
        PictureCase{"ScrollsAndChangesInOneFrame",
                    false,
                    {JumpTo(20),
                     [](PictureModel& m, ScrollController& c) {
                       m.rows[5] = Color(0xFFFF00FF);
                       c.JumpTo(45);
                     }},
                    kListBox},
        // The blur must take in the window beneath it, so the content is painted live.
        PictureCase{"ContentBlursWhatIsBeneath", true, {JumpTo(10), JumpTo(20)}, kListBox}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewportPictureTest, AScrollPaintsOnlyTheStripThatComesIntoView) {
  PictureModel model;
  ScrollController controller;
  WidgetTester tester({120, 100});
  tester.PumpWidget(PictureScene(model, controller, false));
  RenderViewport* found = ViewportIn(*tester.host().render_root());
  ASSERT_NE(found, nullptr);
  RenderViewport& viewport = *found;
  const uint64_t whole = viewport.painted_pixels();
  EXPECT_EQ(whole, 100u * 60u);
  controller.JumpTo(10);
  tester.Pump();
  // Ten rows came into view, and the rows at both edges are painted again.
  EXPECT_EQ(viewport.painted_pixels() - whole, 100u * 12u);
}

// Counts how often each row of a list is painted.
class CountingPainter final : public CustomPainter {
 public:
  explicit CountingPainter(int& count) : count_(count) {}
  void Paint(Canvas&, Size) const override { ++count_; }
  bool ShouldRepaint(const CustomPainter&) const override { return false; }

 private:
  int& count_;
};

TEST(ViewportPictureTest, AScrollPaintsOnlyTheRowsInTheStripAndWhatReachesIntoIt) {
  // Forty rows of 20 in a viewport of 100; rows 5 and 7 cast a shadow 25 pixels up.
  std::vector<int> paints(40);
  std::vector<WidgetRef> rows;
  for (int i = 0; i < 40; ++i) {
    DecorationRef shadow;
    if (i == 5 || i == 7) {
      shadow =
          BoxDecoration{.shadows = {BoxShadow{.color = Color(0xFF0000FF), .offset = {0, -25}}}};
    }
    rows.push_back(
        Container{.child = CustomPaint{.painter = std::make_shared<CountingPainter>(paints[i])},
                  .width = 100,
                  .height = 20,
                  .decoration = shadow});
  }
  ScrollController controller;
  WidgetTester tester({100, 100});
  tester.PumpWidget(
      SingleChildScrollView{.child = Column{.children = rows}, .controller = &controller});
  EXPECT_EQ(tester.PixelAt({50, 92}), Color(0xFF0000FF));
  EXPECT_EQ(paints[39], 0);
  std::fill(paints.begin(), paints.end(), 0);
  controller.JumpTo(20);
  tester.Pump();
  // The view now shows rows 1 to 5; row 7, below it, casts its shadow into the strip.
  EXPECT_EQ(tester.PixelAt({50, 97}), Color(0xFF0000FF));
  EXPECT_EQ(paints[2], 0) << "a row that only moved is not painted again";
  EXPECT_EQ(paints[5], 1);
  EXPECT_EQ(paints[20], 0);
}

}  // namespace
}  // namespace lumitrove::ui
