#include "app/root/product_screens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/design/account_page.h"
#include "app/design/navigation_controls.h"
#include "app/root/testing/root_native_side.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/shell/profile_screen.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/site_routing/site_routing_screen.h"
#include "app/screens/update/update_card.h"
#include "rpc/wire_names.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using namespace testing;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByTextContaining;
using ui::testing::ByType;
using ui::testing::Descendant;

constexpr ui::Size kWindow{520, 860};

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

  ui::testing::WidgetTester tester_{kWindow};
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
      EXPECT_EQ(tester_.StateOf<LumitroveShellState>(ByType<LumitroveShell>()).TabIndex(), 0)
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

// The update banner is placed for the navigation bar the shell draws, which the image-based
// materials make taller and stand higher.
TEST_F(RootWithProductScreensTest, TheUpdateBannerStandsOnTheBarTheShellDraws) {
  for (const char* theme : {"ocean", "roseSatin", "paperSketch", "lavenderCloud"}) {
    SCOPED_TRACE(theme);
    Store({ManualProfile("profile-1", "a.example:1")}, std::nullopt, theme);
    Launch();
    Settle();  // the switch to the stored theme animates
    const auto* host =
        tester_.Find(ByType<GlobalAppUpdateHost>()).widget().As<GlobalAppUpdateHost>();
    ASSERT_NE(host, nullptr);
    const ui::Rect bar = tester_.RectOf(ByType<BottomNav>());
    EXPECT_DOUBLE_EQ(host->bottom_inset, bar.height());
    EXPECT_DOUBLE_EQ(host->bottom_lift, kWindow.height - bar.bottom);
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

// The strongest contrast any pixel of `area` has against `background`: what a text drawn there
// stands out by.
double StrongestContrast(const ui::testing::WidgetTester& tester, ui::Rect area,
                         ui::Color background) {
  double strongest = 1;
  for (double y = area.top + 0.5; y < area.bottom; y += 1) {
    for (double x = area.left + 0.5; x < area.right; x += 1) {
      strongest = std::max(strongest, ui::ContrastRatio(tester.PixelAt({x, y}), background));
    }
  }
  return strongest;
}

// The domain field of the site exceptions, reached from the profile tab as the user does, reads
// in the default theme and every material one: its label, helper and typed text stand out from
// what is behind them (a dark material once drew light text on a white field).
class SiteExceptionsFieldTest : public RootWithProductScreensTest,
                                public ::testing::WithParamInterface<AppAccentTheme> {};

TEST_P(SiteExceptionsFieldTest, ItsTextReadsOnTheField) {
  ui::testing::ScriptedChannel routing(pair_.host(), rpc::kSiteRoutingChannel);
  routing.Reply("getSettings", ui::ValueMap{{"enabled", true},
                                            {"bypassRussianDomains", true},
                                            {"excludedDomains", ui::ValueList{}},
                                            {"isSupported", true},
                                            {"vpnActive", false}});
  Store({ManualProfile("profile-1", "a.example:1")}, std::nullopt,
        std::string(AccentThemeName(GetParam())));
  Launch();
  tester_.Tap(Descendant(ByType<BottomNav>(), ByText("Профиль")));
  Settle();
  tester_.Tap(ByKey(kProfileSettingsButtonKey));
  Settle();
  tester_.Tap(ByKey(kSiteRoutingEntryKey));
  Settle();
  const ui::testing::Finder field = ByKey(kSiteRoutingDomainInputKey);
  ASSERT_TRUE(tester_.Exists(field));
  // Inside the field's rounded border, past the icon, nothing but its fill.
  const ui::Rect outline = tester_.RectOf(field);
  const ui::Color fill = tester_.PixelAt({outline.left + 48, outline.top + 4});
  EXPECT_GE(StrongestContrast(tester_, tester_.RectOf(ByText("Домен или ссылка")), fill), 4.5)
      << "label";
  // The helper line sits below the box, on whatever the page has behind the field.
  const ui::Rect helper = tester_.RectOf(ByTextContaining("Из ссылки добавится"));
  const ui::Color page = tester_.PixelAt({helper.left - 6, helper.top + 2});
  EXPECT_GE(StrongestContrast(tester_, helper, page), 4.5) << "helper";
  tester_.Tap(field);
  tester_.host().CommitText("example.org");
  tester_.Pump();
  EXPECT_GE(StrongestContrast(tester_, tester_.RectOf(Descendant(field, ByKey("editable"))), fill),
            4.5)
      << "typed text";
}

INSTANTIATE_TEST_SUITE_P(Themes, SiteExceptionsFieldTest,
                         ::testing::Values(kDefaultAccentTheme, AppAccentTheme::kLavenderCloud,
                                           AppAccentTheme::kRoseSatin,
                                           AppAccentTheme::kCrystalCloud,
                                           AppAccentTheme::kNatureGlass,
                                           AppAccentTheme::kPaperSketch,
                                           AppAccentTheme::kSaddleLeather),
                         [](const ::testing::TestParamInfo<AppAccentTheme>& info) {
                           return std::string(AccentThemeName(info.param));
                         });

}  // namespace
}  // namespace lumitrove::app
