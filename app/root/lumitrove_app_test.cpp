/*
 * Runs the whole root against a scripted native side with placeholder screens and checks what it
 * shows and which channel calls it makes. A test first sets what is stored and what the service
 * will reply, then calls Launch, which mounts the root and settles it, and then looks at widgets,
 * recorded calls or the controller. Two schedulers take part, the fixture's for the channels and
 * the driver's for the root, so nothing is checked until both are idle, except where a test is
 * about the moment in between.
 */
#include "app/root/lumitrove_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/root/testing/root_native_side.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByType;

class LumitroveAppTest : public RootNativeSideTest {
 protected:
  // The tree must go before the base fixture is torn down, because the root was given a pointer to
  // that fixture's messenger.
  void TearDown() override {
    tester_.PumpWidget(nullptr);  // the root's end: its controller is disposed
    RootNativeSideTest::TearDown();
  }

  void Launch() {
    tester_.PumpWidget(LumitroveApp{
        .messenger = &pair_.app(), .options = RootOptions(), .screens = PlaceholderScreens()});
    Settle();
  }

  // Lets the channels answer (on the fixture's scheduler) and the root's work go on (on the
  // driver's, which is current while it lives), then draws what changed.
  void Settle() {
    // One round may not be enough: a channel's answer can queue work in the root, and that work
    // can call a channel again. The limit turns an endless exchange into a test failure instead of
    // a hang.
    for (int round = 0; round < 100; ++round) {
      scheduler_.RunQueued();
      tester_.Pump();
      if (scheduler_.queued_tasks() == 0 && tester_.scheduler().queued_tasks() == 0) return;
    }
    ADD_FAILURE() << "the root's work does not come to rest";
  }

  AppRootController& Root() {
    return tester_.StateOf<LumitroveAppState>(ByType<LumitroveApp>()).controller();
  }

  ui::testing::WidgetTester tester_{{520, 860}};
};

TEST_F(LumitroveAppTest, StartsOnTheStartUpScreenThenShowsTheImportScreenOrTheShell) {
  struct Case {
    const char* name;
    std::function<void()> store;
    std::string root_key;
    std::string shown;
  };
  // A manual profile comes without a session, so the second case expects the name LocalSession
  // gives to an account with no subscription.
  const std::vector<Case> cases = {
      {"nothing stored", [] {}, "import", "import"},
      {"one manual profile", [this] { Store({ManualProfile("profile-1", "a.example:1")}); },
       "client", "shell: Локальный профиль"},
  };
  for (const Case& c : cases) {
    // The calls are compared as one exact list below, so those of the case before must not be left
    // in it.
    calls_.clear();
    // Set before the launch, so that the library's read stays unanswered. Settle still comes to
    // rest, as a held answer is queued on neither scheduler, and the start-up screen can be
    // examined.
    read_held_ = true;
    c.store();
    Launch();
    EXPECT_TRUE(tester_.Exists(ByKey("startup"))) << c.name;
    EXPECT_TRUE(tester_.Exists(ByType<ui::CircularProgressIndicator>())) << c.name;
    read_held_ = false;
    // Stops the test here when no read arrived, since front() on an empty vector is undefined.
    ASSERT_EQ(held_reads_.size(), 1u) << c.name;
    held_reads_.front().Success(stored_ ? ui::Value(*stored_) : ui::Value());
    held_reads_.clear();
    Settle();
    EXPECT_FALSE(tester_.Exists(ByKey("startup"))) << c.name;
    EXPECT_TRUE(tester_.Exists(ByKey(c.root_key))) << c.name;
    EXPECT_TRUE(tester_.Exists(ByText(c.shown))) << c.name;
    // The library is read first; presence is configured before the launch code is asked for.
    EXPECT_EQ(calls_, (std::vector<std::string>{
                          "lumitrove/links/events listen", "lumitrove/session read",
                          "lumitrove/vpn configureAwg2Presence", "lumitrove/links consumeInitial"}))
        << c.name;
    // Ends this case's root, lets the channels finish what it queued and forgets the stored
    // library, so the next case starts from nothing.
    tester_.PumpWidget(nullptr);
    scheduler_.RunQueued();
    stored_.reset();
  }
}

TEST_F(LumitroveAppTest, TheLaunchCodeIsUsedOnceAndALaterCodeArrivesAsAnEvent) {
  launch_code_ = ui::Value("lumitrove://connect?code=" + Code('L'));
  service_["POST activate"] = {Ok(ActivationReply(Token('l')))};
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Launch();
  EXPECT_EQ(Requests("POST activate"), 1);
  // The manifest's owner address has become the account's display name.
  EXPECT_TRUE(tester_.Exists(ByText("shell: owner@example.com")));
  tester_.Pump(16ms);  // the message waits for the frame after it was asked for
  EXPECT_TRUE(tester_.Exists(ByText("Подписка добавлена")));

  service_["POST activate"] = {Ok(ActivationReply(Token('m')))};
  SendCode(Code('M'));
  Settle();
  EXPECT_EQ(Requests("POST activate"), 2);
  EXPECT_EQ(Root().library().awg2_session->device_token, Token('m'));
  // Counted over the whole test: the second code started an activation without the launch code
  // being asked for again.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "lumitrove/links consumeInitial"), 1);
}

TEST_F(LumitroveAppTest, WideWindowsShowACentredColumn) {
  Store({ManualProfile("profile-1", "a.example:1")});
  struct Case {
    double width;
    ui::Rect frame;
  };
  // The column is at most 640 wide: at 900 the rest is split into (900 - 640) / 2 = 130 on each
  // side, while at 500 the column fills the window from 0.
  for (const Case& c : {Case{900, ui::Rect::FromLTWH(130, 0, 640, 860)},
                        Case{500, ui::Rect::FromLTWH(0, 0, 500, 860)}}) {
    tester_.SetSize({c.width, 860});
    Launch();
    EXPECT_EQ(tester_.RectOf(ByKey("desktop-phone-frame")), c.frame) << c.width;
    // Outside the column the page shows the theme's scaffold colour.
    if (c.width > 640) {
      EXPECT_EQ(tester_.PixelAt({20, 400}), ui::Color(0xFF090D12));
    }
  }
}

TEST_F(LumitroveAppTest, TheLifecycleDecidesTheForeground) {
  // A session with no profiles, so the launch itself asks for the manifest once. The later counts
  // start from that one request.
  Store({}, Token('f'));
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Launch();
  EXPECT_EQ(Requests("GET manifest"), 1);
  tester_.host().SetLifecycleState(ui::AppLifecycleState::kHidden);
  // Read before any settling: the controller must know of the change as soon as the lifecycle
  // reports it.
  EXPECT_FALSE(Root().UpdateController()->foreground());
  // Five minutes pass on the driver's clock while the window is hidden, and the count of manifest
  // requests must stay at one.
  tester_.Pump(5min);
  Settle();
  EXPECT_EQ(Requests("GET manifest"), 1);
  tester_.host().SetLifecycleState(ui::AppLifecycleState::kResumed);
  Settle();
  EXPECT_TRUE(Root().UpdateController()->foreground());
  EXPECT_EQ(Requests("GET manifest"), 2);
}

}  // namespace
}  // namespace lumitrove::app
