/*
 * Starts the whole application with the product's screens and checks what the user meets first:
 * which screen the stored profiles lead to, and what the account button asks of the host. Stored
 * data and host replies are set before Launch(), which mounts the app and runs both task queues
 * until they are empty. The rounds inside a test share one fixture, so each round unmounts the
 * app, runs what that queued and clears the store before the next one.
 */
#include "app/screens/product_screens.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/design/account_page.h"
#include "app/root/testing/root_native_side.h"
#include "app/screens/home_screen.h"
#include "app/screens/import_profile_screen.h"
#include "app/screens/shell_screen.h"
#include "app/screens/update_card.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using namespace testing;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByType;
using ui::testing::Descendant;

// The root as the application library starts it, with the product's screens, against the
// root's scripted native side.
class RootWithProductScreensTest : public RootNativeSideTest {
 protected:
  void TearDown() override {
    // The tree goes while the base fixture's messenger pair is still up, because the mounted app
    // holds a pointer into it.
    tester_.PumpWidget(nullptr);
    RootNativeSideTest::TearDown();
  }

  void Launch() {
    tester_.PumpWidget(LumitroveApp{
        .messenger = &pair_.app(), .options = RootOptions(), .screens = ProductScreens()});
    // Work on one queue can put work on the other, so a single pass is not enough; 100 rounds
    // bound the wait when tasks keep producing tasks.
    for (int round = 0; round < 100; ++round) {
      scheduler_.RunQueued();
      tester_.Pump();
      if (scheduler_.queued_tasks() == 0 && tester_.scheduler().queued_tasks() == 0) return;
    }
    ADD_FAILURE() << "the root's work does not come to rest";
  }

  ui::testing::WidgetTester tester_{{520, 860}};
};

TEST_F(RootWithProductScreensTest, AnEmptyLibraryShowsTheImportScreenAProfileTheShellOnItsHomeTab) {
  struct Case {
    const char* name;
    std::function<void()> store;
    bool shell;
  };
  const std::vector<Case> cases = {
      {"nothing stored", [] {}, false},
      {"one manual profile", [this] { Store({ManualProfile("profile-1", "a.example:1")}); }, true},
  };
  for (const Case& c : cases) {
    c.store();
    Launch();
    // The update banner's host is over whichever screen is shown.
    EXPECT_TRUE(tester_.Exists(ByType<GlobalAppUpdateHost>())) << c.name;
    EXPECT_EQ(tester_.Exists(ByKey(kImportLinkFieldKey)), !c.shell) << c.name;
    EXPECT_EQ(tester_.Exists(ByType<LumitroveShell>()), c.shell) << c.name;
    if (c.shell) {
      EXPECT_EQ(tester_.StateOf<LumitroveShellState>(ByType<LumitroveShell>()).tabIndex(), 0)
          << c.name;
      EXPECT_TRUE(tester_.Exists(Descendant(ByKey(kShellHomeTabKey), ByType<HomeScreen>())))
          << c.name;
    }
    tester_.PumpWidget(nullptr);
    scheduler_.RunQueued();
    stored_.reset();
  }
}

TEST_F(RootWithProductScreensTest, TheAccountButtonAsksTheDesktopHostToOpenTheAccountPage) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "the browser opens" : "no browser");
    if (opens) {
      links_.Reply("openAccount", ui::Value());
    } else {
      links_.Fail("openAccount", "open_failed", "Не удалось открыть браузер");
    }
    Store({ManualProfile("profile-1", "a.example:1")}, Token('a'));
    Launch();
    // Counted after the launch, so link calls made while starting do not pass for the tap's.
    const size_t before = links_.calls().size();
    tester_.Tap(ByText("Личный кабинет"));
    for (int i = 0; i < 5; ++i) {
      scheduler_.RunQueued();
      tester_.Pump(std::chrono::milliseconds(100));
    }
    // An ASSERT, because the checks below read the last call and mean nothing unless the tap added
    // exactly one.
    ASSERT_EQ(links_.calls().size(), before + 1);
    EXPECT_EQ(links_.calls().back().method, "openAccount");
    EXPECT_EQ(tester_.Exists(ByText(AccountPageFailureText())), !opens);
    tester_.PumpWidget(nullptr);
    scheduler_.RunQueued();
    stored_.reset();
  }
}

}  // namespace
}  // namespace lumitrove::app
