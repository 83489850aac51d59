/*
 * Drives pages, dialogs, sheets, menus, pop scopes, snack bars and tooltips in a simulated 400 by
 * 600 window, and checks what is in the tree, where it lies and which results come back. Tests
 * built on the harness's button set its action, start the app, tap and pump frames until the
 * transitions end. Snack bars and tooltips depend on elapsed time, so their tests pump chosen
 * spans around the moment of change. Callbacks write into locals of the test, which are compared
 * once the frames have run.
 */
#include "ui/toolkit/widgets/overlay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"

namespace lumitrove::ui {
namespace {

using std::chrono::milliseconds;
using testing::ByKey;
using testing::ByText;
using testing::WidgetTester;

// The application object around a home page with a button that runs `action` on tap.
struct Harness {
  // Literal positions in the tests rest on this size: {200, 300} is the centre and {10, 10} lies
  // near a corner.
  WidgetTester tester{{400, 600}};
  // Read at the tap, not when the tree is built, so it must be set before the tap; calling it
  // while empty would throw.
  std::function<void(BuildContext&)> action;
  // The closures built here hold this object's address, so a Harness must stay where it is once
  // started.
  void Start() {
    tester.PumpWidget(App{.home = [this](BuildContext&) -> WidgetRef {
      // The Builder's context sits at the button, inside Center. The popup menu test takes its
      // anchor rectangle from that context; one from the home page itself would give the whole
      // page.
      return Center{.child = Builder{[this](BuildContext& c) -> WidgetRef {
                      // The tap comes after this builder has returned, so the closure keeps the
                      // context's address, which must still be valid then.
                      BuildContext* ctx = &c;
                      return GestureDetector{
                          .child =
                              Container{.width = 100, .height = 40, .color = Color(0xFF0000FF)},
                          .on_tap = [this, ctx] { action(*ctx); },
                          .key = "open"};
                    }}};
    }});
  }
  // Found by widget type afresh at each call, which lets a test pop from outside the page.
  NavigatorState& navigator() {
    return tester.StateOf<NavigatorState>(testing::ByType<Navigator>());
  }
};

// Follows one route through push, cover, pop and result. The value given to Pop reaches the test
// through the route's on_popped callback.
TEST(NavigatorTest, PushedPagesCoverTheHomeAndPopWithAResult) {
  Harness h;
  std::any result;
  h.action = [&](BuildContext& c) {
    auto route = std::make_shared<PageRoute>([](BuildContext& page) -> WidgetRef {
      BuildContext* p = &page;
      // The page hands back a std::string, not a bare literal: std::any would store that as const
      // char*, and the cast at the end of the test would throw.
      return GestureDetector{.child = Container{.color = Color(0xFFFFFFFF), .key = "page"},
                             .on_tap = [p] { Navigator::Of(*p).Pop(std::string("done")); }};
    });
    route->on_popped = [&](std::any r) { result = std::move(r); };
    Navigator::Of(c).Push(route);
  };
  h.Start();
  h.tester.Tap(ByKey("open"));
  h.tester.PumpAndSettle();
  // This point showed the blue button before the push, so white means the page is drawn over it.
  EXPECT_EQ(h.tester.PixelAt({200, 300}), Color(0xFFFFFFFF));
  // The home page counts as a level: one home plus one pushed.
  EXPECT_EQ(h.navigator().depth(), 2u);
  h.tester.TapAt({200, 300});
  h.tester.PumpAndSettle();
  EXPECT_FALSE(h.tester.Exists(ByKey("page")));
  EXPECT_EQ(std::any_cast<std::string>(result), "done");
  // The first page is never popped.
  h.navigator().Pop();
  h.tester.PumpAndSettle();
  EXPECT_TRUE(h.tester.Exists(ByKey("open")));
}

// One run of the dialog test: the option passed in and the outcome expected from a tap on the
// barrier.
struct ModalCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // or underscores.
  const char* name;
  bool dismissible;
  bool closed_by_barrier;
};
// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const ModalCase& c, std::ostream* os) { *os << c.name; }
class DialogTest : public ::testing::TestWithParam<ModalCase> {};

TEST_P(DialogTest, TheBarrierClosesOnlyADismissibleDialog) {
  Harness h;
  // A count, not a flag, so that a close callback running twice would fail the test.
  int closed = 0;
  h.action = [&](BuildContext& c) {
    ShowDialog(
        c,
        [](BuildContext& d) -> WidgetRef {
          BuildContext* ctx = &d;
          return Container{
              .child = GestureDetector{.child = Text{.text = "Удалить"},
                                       .on_tap = [ctx] { Navigator::Of(*ctx).Pop(true); }},
              .width = 200,
              .height = 100,
              .color = Color(0xFF202020),
              .key = "dialog"};
        },
        [&](std::any) { ++closed; }, {.dismissible = GetParam().dismissible});
  };
  h.Start();
  h.tester.Tap(ByKey("open"));
  h.tester.PumpAndSettle();
  // Stops here if no dialog opened; the taps below would otherwise land on the home page and prove
  // nothing.
  ASSERT_TRUE(h.tester.Exists(ByKey("dialog")));
  h.tester.TapAt({200, 300});  // on the dialog, away from its button: stays open
  h.tester.TapAt({10, 10});    // on the barrier
  h.tester.PumpAndSettle();
  EXPECT_EQ(h.tester.Exists(ByKey("dialog")), !GetParam().closed_by_barrier);
  EXPECT_EQ(closed, GetParam().closed_by_barrier ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Barriers, DialogTest,
                         ::testing::Values(ModalCase{"Dismissible", true, true},
                                           ModalCase{"NotDismissible", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The content asks for 2000, far more than allowed, so the height share decides: 600 * 0.86 = 516.
// With the inset of 20 the bottom lies at 580, and the top comes to rest at 64.
TEST(BottomSheetTest, RisesFromTheBottomWithinItsHeightShare) {
  Harness h;
  h.action = [&](BuildContext& c) {
    ShowModalBottomSheet(
        c, [](BuildContext&) -> WidgetRef { return SizedBox{.height = 2000, .key = "sheet"}; }, {},
        {.max_height_fraction = 0.86, .bottom_inset = 20});
  };
  h.Start();
  h.tester.Tap(ByKey("open"));
  // A single frame catches the sheet on its way up, when its top must still be lower on the screen
  // than where it settles.
  h.tester.Pump(milliseconds(16));
  const double rising = h.tester.RectOf(ByKey("sheet")).top;
  h.tester.PumpAndSettle();
  const Rect sheet = h.tester.RectOf(ByKey("sheet"));
  EXPECT_NEAR(sheet.height(), 600 * 0.86, 0.01);
  EXPECT_NEAR(sheet.bottom, 580, 0.01);
  EXPECT_GT(rising, sheet.top);
  // The return value tells that the key was handled; the sheet leaves over the frames that follow.
  EXPECT_TRUE(h.tester.SendKey(keys::kEscape));
  h.tester.PumpAndSettle();
  EXPECT_FALSE(h.tester.Exists(ByKey("sheet")));
}

TEST(PopupMenuTest, OpensBelowTheAnchorAndReturnsTheChoice) {
  Harness h;
  // Keeps each callback in order: a value for a choice, an empty optional for a menu closed
  // without one.
  std::vector<std::optional<int>> chosen;
  h.action = [&](BuildContext& c) {
    ShowMenu(
        c, c.render_object()->GlobalRect(),
        {PopupMenuItem{.value = 7, .child = Text{.text = "Удалить подписку"}, .key = "remove"}},
        [&](std::optional<int> v) { chosen.push_back(v); });
  };
  h.Start();
  // Measured before the menu opens. The 40 high button is centred in 600, so its bottom is at 320
  // and the menu's first item is expected at 328.
  const Rect anchor = h.tester.RectOf(ByKey("open"));
  h.tester.Tap(ByKey("open"));
  h.tester.PumpAndSettle();
  EXPECT_NEAR(h.tester.RectOf(ByKey("remove")).top, anchor.bottom + 8, 0.01);
  h.tester.Tap(ByKey("remove"));
  h.tester.PumpAndSettle();
  // The second opening is closed by a tap outside, to get the empty answer after the 7.
  h.tester.Tap(ByKey("open"));
  h.tester.PumpAndSettle();
  h.tester.TapAt({390, 590});  // outside the menu
  h.tester.PumpAndSettle();
  EXPECT_EQ(chosen, (std::vector<std::optional<int>>{7, std::nullopt}));
}

// MaybePop must return false and leave the page in place, while the scope still hears of the
// attempt, with false for "not popped".
TEST(PopScopeTest, ARefusingScopeKeepsThePageAndHearsTheRequest) {
  Harness h;
  std::vector<bool> requests;
  h.action = [&](BuildContext& c) {
    Navigator::Of(c).Push(std::make_shared<PageRoute>([&](BuildContext&) -> WidgetRef {
      return PopScope{.child = SizedBox{.key = "profile"},
                      .can_pop = false,
                      .on_pop_invoked = [&](bool popped) { requests.push_back(popped); }};
    }));
  };
  h.Start();
  h.tester.Tap(ByKey("open"));
  h.tester.PumpAndSettle();
  EXPECT_FALSE(h.navigator().MaybePop());
  h.tester.PumpAndSettle();
  EXPECT_TRUE(h.tester.Exists(ByKey("profile")));
  EXPECT_EQ(requests, (std::vector<bool>{false}));
}

// The navigator lets go of a popped route before its content (and the scope in it) goes.
TEST(PopScopeTest, AnAllowingScopeLeavesWithItsPage) {
  // Here can_pop keeps its default, which lets the page go; the scope is told once, with true.
  Harness h;
  std::vector<bool> requests;
  h.action = [&](BuildContext& c) {
    Navigator::Of(c).Push(std::make_shared<PageRoute>([&](BuildContext&) -> WidgetRef {
      return PopScope{.child = SizedBox{.key = "profile"},
                      .on_pop_invoked = [&](bool popped) { requests.push_back(popped); }};
    }));
  };
  h.Start();
  h.tester.Tap(ByKey("open"));
  h.tester.PumpAndSettle();
  EXPECT_TRUE(h.navigator().MaybePop());
  h.tester.PumpAndSettle();
  EXPECT_FALSE(h.tester.Exists(ByKey("profile")));
  EXPECT_EQ(requests, (std::vector<bool>{true}));
}

TEST(SnackBarTest, ShowsForItsDurationOneAtATime) {
  Harness h;
  h.action = [](BuildContext& c) {
    // Both bars are requested in the same tap, so the second has to wait for the first to leave.
    Messenger::Of(c).ShowSnackBar(
        {.content = Text{.text = "first"}, .duration = milliseconds(4000)});
    Messenger::Of(c).ShowSnackBar(
        {.content = Text{.text = "second"}, .duration = milliseconds(1000)});
  };
  h.Start();
  h.tester.Tap(ByKey("open"));
  h.tester.Pump(milliseconds(300));
  EXPECT_TRUE(h.tester.Exists(ByText("first")));
  EXPECT_FALSE(h.tester.Exists(ByText("second")));
  // Floating with the theme's margins: 12 above the bottom, 16 from the sides.
  const Rect bar = h.tester.RectOf(ByText("first")).Inflate(0);
  // The text lies inside the bar, whose own bottom edge is at 588, so its bottom must be strictly
  // above that.
  EXPECT_LT(bar.bottom, 600 - 12);
  // 300 + 3600 = 3900 ms, just short of the first bar's 4000.
  h.tester.Pump(milliseconds(3600));
  EXPECT_TRUE(h.tester.Exists(ByText("first")));
  h.tester.Pump(milliseconds(400));  // due at 4 s: it starts to leave
  // Lets the first bar finish leaving; the short frame after it brings in the waiting one.
  h.tester.Pump(milliseconds(300));
  h.tester.Pump(milliseconds(16));
  EXPECT_FALSE(h.tester.Exists(ByText("first")));
  EXPECT_TRUE(h.tester.Exists(ByText("second")));
  // Closes the second bar by request instead of waiting out its 1000 ms.
  Messenger::Of(h.tester.Find(ByKey("open"))).HideCurrentSnackBar();
  h.tester.PumpAndSettle();
  EXPECT_FALSE(h.tester.Exists(ByText("second")));
}

// A page's bottom bar keeps snack bars above it while that page is in front; a page pushed over
// it, without such a bar, has them at the theme's margin until it is popped.
TEST(SnackBarTest, StandsAboveTheBarOfThePageInFront) {
  // Uses the tester directly, because the home page needs a SnackBarRoom in place of the harness's
  // button.
  WidgetTester tester{{400, 600}};
  BuildContext* home = nullptr;
  tester.PumpWidget(App{.home = [&home](BuildContext&) -> WidgetRef {
    return SnackBarRoom{.bottom = 80, .child = Builder{[&home](BuildContext& c) -> WidgetRef {
                                        // Kept for use outside the build. The home page stays in
                                        // the tree beneath the pushed one, so the same context
                                        // serves for the later Pop.
                                        home = &c;
                                        return SizedBox{};
                                      }}};
  }});
  ASSERT_NE(home, nullptr);
  // Half a second of frames: the bar's entry and a page's transition, well before it is due.
  const auto frames = [&tester](int n) {
    // Thirty frames make 480 ms; the three rounds below take 1440 ms, well within the bar's 10
    // seconds.
    for (int i = 0; i < n; ++i) tester.Pump(milliseconds(16));
  };
  const auto gap = [&tester] { return 600 - tester.RectOf(ByKey(kSnackBarKey)).bottom; };
  Messenger::Of(*home).ShowSnackBar(
      {.content = Text{.text = "saved"}, .duration = milliseconds(10'000)});
  frames(30);
  // The margin of 12 is added to the reserved 80, giving 92. The comparison is nearly exact, so
  // the bar must have stopped moving.
  EXPECT_DOUBLE_EQ(gap(), 12 + 80);

  Navigator::Of(*home).Push(std::make_shared<PageRoute>(
      [](BuildContext&) -> WidgetRef { return Container{.color = Color(0xFFFFFFFF)}; }));
  frames(30);
  EXPECT_DOUBLE_EQ(gap(), 12);

  Navigator::Of(*home).Pop();
  frames(30);
  EXPECT_DOUBLE_EQ(gap(), 12 + 80);
}

TEST(TooltipTest, AppearsAfterTheWaitAndGoesWithThePointer) {
  Harness h;
  h.Start();
  // Replaces the harness's button page with one that holds only the tooltip.
  h.tester.PumpWidget(App{.home = [](BuildContext&) -> WidgetRef {
    return Center{.child = Tooltip{.message = "Пинг до входного сервера без отключения VPN",
                                   .child = SizedBox{.width = 80, .height = 40, .key = "ping"}}};
  }});
  h.tester.Hover(h.tester.CenterOf(ByKey("ping")));
  // The hint is absent after 400 ms and present after 600, which places the wait between the two.
  h.tester.Pump(milliseconds(400));
  EXPECT_FALSE(h.tester.Exists(ByText("Пинг до входного сервера без отключения VPN")));
  h.tester.Pump(milliseconds(200));
  ASSERT_TRUE(h.tester.Exists(ByText("Пинг до входного сервера без отключения VPN")));
  EXPECT_GT(h.tester.RectOf(ByKey("tooltip")).top, h.tester.RectOf(ByKey("ping")).bottom);
  // No time is pumped after this move: the hint must go with the pointer, without a delay.
  h.tester.Hover({1, 1});
  EXPECT_FALSE(h.tester.Exists(ByText("Пинг до входного сервера без отключения VPN")));
}

// A press means the control is in use: its hint goes and stays away over whatever the press
// opened, until the pointer leaves and comes back.
TEST(TooltipTest, APressTakesTheHintAwayUntilThePointerComesBack) {
  const std::string hint = "Действия Lumitrove";
  struct Case {
    const char* name;
    bool hovered_first;
    // Needs hovered_first as well, since a hint shows only after the pointer has rested on the
    // control.
    bool shown_when_pressed;
  };
  for (const Case& c : {Case{"pressed while the hint shows", true, true},
                        Case{"pressed before the hint showed", true, false},
                        // A touch, or the first click: the pointer arrives with the press.
                        Case{"pressed without a hover before", false, false}}) {
    SCOPED_TRACE(c.name);
    // A fresh app for each case, so no hover or press carries over.
    Harness h;
    h.Start();
    h.tester.PumpWidget(App{.home = [hint](BuildContext&) -> WidgetRef {
      return Center{.child = Tooltip{.message = hint,
                                     .child = SizedBox{.width = 44, .height = 44, .key = "menu"}}};
    }});
    const Offset on = h.tester.CenterOf(ByKey("menu"));
    if (c.hovered_first) h.tester.Hover(on);
    if (c.shown_when_pressed) {
      h.tester.Pump(milliseconds(600));
      ASSERT_TRUE(h.tester.Exists(ByText(hint)));
    }
    h.tester.TapAt(on);
    EXPECT_FALSE(h.tester.Exists(ByText(hint)));
    // The pointer is still on the control, and 1000 ms is longer than the wait, so only the press
    // can be holding the hint back.
    h.tester.Hover(on);
    h.tester.Pump(milliseconds(1000));
    EXPECT_FALSE(h.tester.Exists(ByText(hint)));
    // Leaving ends the hold; the next hover starts a new wait, which 600 ms covers.
    h.tester.Hover({1, 1});
    h.tester.Hover(on);
    h.tester.Pump(milliseconds(600));
    EXPECT_TRUE(h.tester.Exists(ByText(hint)));
  }
}

}  // namespace
}  // namespace lumitrove::ui
