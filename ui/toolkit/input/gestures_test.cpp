/*
 * Drives taps, drags, hovers and keys through small widget trees and checks who reacts, by
 * counters, widget state and pixel colours. Each test pumps a tree into a WidgetTester, sends it
 * input and reads the outcome. Widgets take their settings when they are made, so a test that
 * changes a probe or a value pumps a new tree before it expects the change to show. Many positions
 * rest on a centred 60 x 60 button in a 200 x 200 window, which covers 70 to 130 on both axes.
 */
#include "ui/toolkit/input/gestures.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::WidgetTester;

// Counts taps and shows the pressed look as a colour: red while pressed, white otherwise.
struct Probe {
  int taps = 0;
  bool pressed = false;
  bool enabled = true;
};

// The callbacks hold the probe's address and write to it later, but enabled is read once, here:
// after flipping it, a test must pump a new Button.
WidgetRef Button(Probe* probe, const char* key, double size = 60) {
  return Pressable{.on_tap = [probe] { ++probe->taps; },
                   .builder = [probe, size](BuildContext&, const PressState& s) -> WidgetRef {
                     // Recorded when the widget builds, so it tells what was last drawn, not where
                     // the pointer is.
                     probe->pressed = s.pressed;
                     return Container{.width = size,
                                      .height = size,
                                      .color = s.pressed ? Color(0xFFFF0000) : Color(0xFFFFFFFF)};
                   },
                   .enabled = probe->enabled,
                   .key = key};
}

WidgetRef Centered(WidgetRef child) { return Center{.child = std::move(child)}; }

TEST(TapTest, PressShowsThePressedLookAndReleaseTaps) {
  WidgetTester tester({200, 200});
  Probe probe;
  tester.PumpWidget(Centered(Button(&probe, "b")));
  tester.Press({100, 100});
  EXPECT_TRUE(probe.pressed);
  EXPECT_EQ(tester.PixelAt({100, 100}), Color(0xFFFF0000));
  EXPECT_EQ(probe.taps, 0);
  tester.Release();
  EXPECT_FALSE(probe.pressed);
  EXPECT_EQ(tester.PixelAt({100, 100}), Color(0xFFFFFFFF));
  EXPECT_EQ(probe.taps, 1);
  tester.TapAt({5, 5});  // outside the button
  EXPECT_EQ(probe.taps, 1);
}

struct ClearCase {
  const char* name;
  // Ends a press that started on the centred button.
  std::function<void(WidgetTester&, Probe&)> end;
  int taps;
};
// GoogleTest finds this by argument lookup and prints the case name in place of the object's
// bytes.
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class PressedLookTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(PressedLookTest, AlwaysClears) {
  WidgetTester tester({200, 200});
  Probe probe;
  tester.PumpWidget(Centered(Button(&probe, "b")));
  tester.Press({100, 100});
  ASSERT_TRUE(probe.pressed);
  GetParam().end(tester, probe);
  tester.Pump();
  // After RemovedWhileHeld there is no button and so no state to ask; the tap count is all that is
  // left to check.
  if (tester.Exists(ByKey("b"))) {
    EXPECT_FALSE(tester.StateOf<PressableState>(ByKey("b")).press_state().pressed);
  }
  EXPECT_EQ(probe.taps, GetParam().taps);
}

// Each row ends the same press another way; its last number is the expected tap count. The names
// become test name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Endings, PressedLookTest,
    ::testing::Values(ClearCase{"Release", [](WidgetTester& t, Probe&) { t.Release(); }, 1},
                      ClearCase{"ReleaseAfterASmallWobble",
                                [](WidgetTester& t, Probe&) {
                                  // About 6.4 from the press at (100, 100), a move small enough to
                                  // leave the tap alive.
                                  t.MoveTo({105, 104});
                                  t.Release();
                                },
                                1},
                      ClearCase{"PointerCancelled",
                                [](WidgetTester& t, Probe&) { t.CancelPointer(); }, 0},
                      ClearCase{"MovedPastTheSlop",
                                [](WidgetTester& t, Probe&) {
                                  // Forty down is past the slop and also 10 below the button's
                                  // edge at 130.
                                  t.MoveTo({100, 140});
                                  t.Release();
                                },
                                0},
                      ClearCase{"DisabledWhileHeld",
                                [](WidgetTester& t, Probe& p) {
                                  p.enabled = false;
                                  t.PumpWidget(Centered(Button(&p, "b")));
                                  t.Release();
                                },
                                0},
                      ClearCase{"RemovedWhileHeld",
                                [](WidgetTester& t, Probe&) {
                                  t.PumpWidget(SizedBox{});
                                  t.Release();
                                },
                                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TapTest, TheInnermostTapWins) {
  WidgetTester tester({200, 200});
  Probe inner, outer;
  tester.PumpWidget(Centered(GestureDetector{.child = Container{.child = Button(&inner, "in"),
                                                                .padding = EdgeInsets::All(20),
                                                                .color = Color(0xFF00FF00)},
                                             .on_tap = [&outer] { ++outer.taps; }}));
  tester.Tap(ByKey("in"));
  EXPECT_EQ(inner.taps, 1);
  EXPECT_EQ(outer.taps, 0);
  // The padding makes the outer box 100 wide, from 50 to 150, and the button fills 70 to 130; x =
  // 55 therefore hits the outer detector alone.
  tester.TapAt({100 - 45, 100});  // in the outer padding
  EXPECT_EQ(outer.taps, 1);
}

TEST(TapTest, ADragOfTheScrollViewCancelsTheTapUnderIt) {
  WidgetTester tester({200, 200});
  Probe probe;
  std::vector<WidgetRef> rows{Button(&probe, "b", 60)};
  // Eleven rows of 60 make 660 in a window of 200, so there is room to scroll by up to 460.
  for (int i = 0; i < 10; ++i) rows.push_back(SizedBox{.height = 60});
  tester.PumpWidget(ListView{.children = rows});
  // The pointer goes down on the button and the list takes the gesture over, which must both drop
  // the tap and clear the pressed look.
  tester.Drag(ByKey("b"), {0, -50});
  EXPECT_EQ(probe.taps, 0);
  EXPECT_FALSE(probe.pressed);
  tester.PumpAndSettle();
  tester.TapAt({100, 1});
  EXPECT_EQ(probe.taps, 0);  // scrolled away from under the pointer
  tester.Drag(testing::ByType<ListView>(), {0, 400});
  tester.PumpAndSettle();
  tester.Tap(ByKey("b"));
  EXPECT_EQ(probe.taps, 1);
}

TEST(TapTest, IgnorePointerAndTransformsShapeWhereTapsLand) {
  WidgetTester tester({200, 200});
  Probe probe;
  tester.PumpWidget(Centered(IgnorePointer{.child = Button(&probe, "b")}));
  tester.TapAt({100, 100});
  EXPECT_EQ(probe.taps, 0);
  // Scaled to half its size about its centre: only the inner 30 x 30 is hit.
  tester.PumpWidget(Centered(Transform::Scale(0.5, Button(&probe, "b"))));
  // The button shrinks from 70..130 to 85..115, so x = 80 misses what it would have hit unscaled,
  // while x = 110 is inside.
  tester.TapAt({80, 100});
  EXPECT_EQ(probe.taps, 0);
  tester.TapAt({110, 100});
  EXPECT_EQ(probe.taps, 1);
}

TEST(HoverTest, RegionsHearEnterAndExitAndInkWellsShowIt) {
  WidgetTester tester({200, 200});
  int enters = 0, exits = 0;
  tester.PumpWidget(Centered(MouseRegion{.child = SizedBox{.width = 50, .height = 50},
                                         .on_enter = [&] { ++enters; },
                                         .on_exit = [&] { ++exits; }}));
  tester.Hover({10, 10});
  tester.Hover({100, 100});
  // A move within the region, which spans 75 to 125, is no second enter.
  tester.Hover({101, 101});
  EXPECT_EQ(enters, 1);
  tester.Hover({190, 190});
  EXPECT_EQ(exits, 1);

  tester.PumpWidget(
      Centered(InkWell{.child = Container{.width = 50, .height = 50, .color = Color(0xFFFFFFFF)},
                       .on_tap = [] {},
                       .hover_color = Color(0x80000000)}));
  tester.Hover({100, 100});
  // Alpha 0x80 is 128 of 255, so black over white leaves 255 - 128 = 127, which is 0x7F in each
  // channel.
  EXPECT_EQ(tester.PixelAt({100, 100}), Color(0xFF7F7F7F));
  tester.Hover({5, 5});
  EXPECT_EQ(tester.PixelAt({100, 100}), Color(0xFFFFFFFF));
}

TEST(FocusTest, TabMovesTheFocusAndEnterOrSpaceActivates) {
  WidgetTester tester({300, 100});
  Probe a, b;
  tester.PumpWidget(Row{.children = {Button(&a, "a"), Button(&b, "b")}});
  // With nothing focused the key has no control to activate, so it is reported as unhandled.
  EXPECT_FALSE(tester.SendKey(keys::kReturn));
  EXPECT_TRUE(tester.SendKey(keys::kTab));
  EXPECT_TRUE(tester.StateOf<PressableState>(ByKey("a")).press_state().focused);
  EXPECT_TRUE(tester.SendKey(keys::kReturn));
  EXPECT_EQ(a.taps, 1);
  tester.SendKey(keys::kTab);
  EXPECT_TRUE(tester.SendKey(keys::kSpace));
  EXPECT_EQ(b.taps, 1);
  tester.SendKey(keys::kTab, /*shift=*/true);
  tester.SendKey(keys::kReturn);
  EXPECT_EQ(a.taps, 2);
  // A disabled surface takes no focus and ignores the keys.
  b.enabled = false;
  // With b out of the order, a is the sole stop: Tab wraps from a to a, and Return taps it a third
  // time.
  tester.PumpWidget(Row{.children = {Button(&a, "a"), Button(&b, "b")}});
  tester.SendKey(keys::kTab);
  tester.SendKey(keys::kReturn);
  EXPECT_EQ(b.taps, 1);
  EXPECT_EQ(a.taps, 3);
}

TEST(FocusTest, KeysBubbleUpToAnOuterFocus) {
  WidgetTester tester({100, 100});
  FocusNode inner;
  std::vector<uint32_t> outer_keys;
  tester.PumpWidget(
      Focus{.child = Focus{.child = SizedBox{}, .node = &inner}, .on_key = [&](const KeyEvent& e) {
              // Records before deciding, so 'x' is listed although it is left unhandled; the check
              // for key down keeps releases out of the list.
              if (e.type == KeyEvent::Type::kDown) outer_keys.push_back(e.key);
              return e.key == keys::kEscape;
            }});
  // Works only after the pump, since a node without a host ignores the request.
  inner.RequestFocus();
  EXPECT_TRUE(inner.has_focus());
  EXPECT_TRUE(tester.SendKey(keys::kEscape));
  EXPECT_FALSE(tester.SendKey('x'));
  EXPECT_EQ(outer_keys, (std::vector<uint32_t>{keys::kEscape, 'x'}));
  // Taking the Focus widgets out of the tree takes the focus from the node, though the node itself
  // lives on.
  tester.PumpWidget(SizedBox{});
  EXPECT_FALSE(inner.has_focus());
}

}  // namespace
}  // namespace lumitrove::ui

#include "ui/toolkit/widgets/controls.h"

namespace lumitrove::ui {
namespace {

TEST(SwitchTest, TapsAndKeysAskForTheOtherValueOnlyWhenActive) {
  WidgetTester tester({100, 100});
  bool value = false;
  // on_changed only stores the wanted value; the switch shows it once tree() has been pumped
  // again.
  std::function<WidgetRef()> tree = [&] {
    return Center{.child =
                      Switch{.value = value, .on_changed = [&](bool v) { value = v; }, .key = "s"}};
  };
  tester.PumpWidget(tree());
  tester.Tap(ByKey("s"));
  EXPECT_TRUE(value);
  tester.PumpWidget(tree());
  tester.PumpAndSettle();
  // The thumb slid to the right end.
  EXPECT_EQ(tester.PixelAt({66, 50}), Color(0xFFFFFFFF));
  EXPECT_EQ(tester.PixelAt({30, 50}), Color(0xFF087F75));
  tester.SendKey(keys::kTab);
  tester.SendKey(keys::kSpace);
  EXPECT_FALSE(value);
  // Without on_changed the switch is inactive, so the tap leaves value at the false that Space put
  // there.
  tester.PumpWidget(Center{.child = Switch{.value = true, .key = "s"}});
  tester.Tap(ByKey("s"));
  EXPECT_FALSE(value);
}

}  // namespace
}  // namespace lumitrove::ui
