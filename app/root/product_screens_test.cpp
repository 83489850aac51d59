#include "app/root/product_screens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/design/account_page.h"
#include "app/design/navigation_controls.h"
#include "app/root/testing/root_native_side.h"
#include "app/screens/home_cards.h"
#include "app/screens/home_group_card.h"
#include "app/screens/home_screen.h"
#include "app/screens/import_profile_screen.h"
#include "app/screens/profile_screen.h"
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
    tester_.PumpWidget(nullptr);
    RootNativeSideTest::TearDown();
  }

  void Launch() {
    tester_.PumpWidget(LumitroveApp{
        .messenger = &pair_.app(), .options = RootOptions(), .screens = ProductScreens()});
    for (int round = 0; round < 100; ++round) {
      scheduler_.RunQueued();
      tester_.Pump();
      if (scheduler_.queued_tasks() == 0 && tester_.scheduler().queued_tasks() == 0) return;
    }
    ADD_FAILURE() << "the root's work does not come to rest";
  }

  // "Профиль добавлен" covers the bottom navigation while it is shown.
  void WaitForTheNoticeToGo() {
    for (int i = 0; i < 10 && tester_.Exists(ByText("Профиль добавлен")); ++i) Settle();
  }

  // Lets the channels answer and page transitions end, a tenth of a second at a time.
  void Settle() {
    for (int round = 0; round < 10; ++round) {
      scheduler_.RunQueued();
      tester_.Pump(std::chrono::milliseconds(100));
    }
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
    const size_t before = links_.calls().size();
    tester_.Tap(ByText("Личный кабинет"));
    for (int i = 0; i < 5; ++i) {
      scheduler_.RunQueued();
      tester_.Pump(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(links_.calls().size(), before + 1);
    EXPECT_EQ(links_.calls().back().method, "openAccount");
    EXPECT_EQ(tester_.Exists(ByText(AccountPageFailureText())), !opens);
    tester_.PumpWidget(nullptr);
    scheduler_.RunQueued();
    stored_.reset();
  }
}

// Picking the same configuration file again under another name replaces the profile in place;
// its row, its group and the hero follow the new name at once.
TEST_F(RootWithProductScreensTest, AConfigurationImportedAgainShowsItsNewNameOnTheHomeTab) {
  ui::testing::ScriptedChannel files(pair_.host(), "lumitrove/files");
  std::string file_name = "Домашний.conf";
  files.On("pickConfig", [&file_name](const ui::Value&, ui::MethodResponder r) {
    r.Success(
        ui::ValueMap{{"name", file_name}, {"content", ServerConfig("home.example:51820", false)}});
  });
  tester_.SetSize({520, 1400});  // the import screen's buttons and the list without scrolling
  Launch();
  tester_.Tap(ByKey(kImportFileButtonKey));
  Settle();
  AppRootController& root = tester_.StateOf<LumitroveAppState>(ByType<LumitroveApp>()).controller();
  ASSERT_EQ(root.library().profiles.size(), 1u);
  const std::string id = root.library().profiles[0].id;
  const ui::testing::Finder row = ByKey(std::string(kGroupRowKeyPrefix) + id);
  ASSERT_TRUE(tester_.Exists(Descendant(row, ByText("Домашний"))));
  ASSERT_TRUE(tester_.Exists(Descendant(ByType<ConnectionHero>(), ByText("Домашний"))));

  file_name = "Рабочий.conf";
  WaitForTheNoticeToGo();
  tester_.Tap(Descendant(ByType<BottomNav>(), ByText("Профиль")));
  Settle();
  tester_.Tap(ByKey(kProfileAddConfigurationKey));
  Settle();
  tester_.Tap(ByKey(kImportFileButtonKey));
  Settle();
  WaitForTheNoticeToGo();
  tester_.Tap(Descendant(ByType<BottomNav>(), ByText("Главная")));
  Settle();

  ASSERT_EQ(root.library().profiles.size(), 1u);
  EXPECT_EQ(root.library().profiles[0].id, id);
  EXPECT_EQ(root.library().profiles[0].name, "Рабочий");
  EXPECT_TRUE(tester_.Exists(Descendant(row, ByText("Рабочий"))));
  EXPECT_TRUE(tester_.Exists(Descendant(ByType<ConnectionHero>(), ByText("Рабочий"))));
  EXPECT_TRUE(tester_.Exists(
      Descendant(ByKey(std::string(kGroupCardKeyPrefix) + "manual:" + id), ByText("Рабочий"))));
  EXPECT_FALSE(tester_.Exists(ByText("Домашний")));
}

}  // namespace
}  // namespace lumitrove::app
