// The shell, its settings page and the site-exceptions screen through the toolkit's driver,
// against a scripted broker channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/gateways/site_routing_gateway.h"
#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/shell/profile_screen.h"
#include "app/screens/shell/settings_screen.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/site_routing/site_routing_screen.h"
#include "app/screens/testing/locations.h"
#include "rpc/wire_names.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByTextContaining;
using ui::testing::WidgetTester;

// The settings map as the channel answers it, for getSettings and again inside the saveSettings
// answer. Only the user's domains and the support flag vary; both switches start on and no tunnel
// is active.
ui::Value Settings(std::vector<std::string> domains, bool supported = true) {
  ui::ValueList list;
  for (std::string& d : domains) list.push_back(ui::Value(std::move(d)));
  return ui::ValueMap{{"enabled", true},
                      {"bypassRussianDomains", true},
                      {"excludedDomains", std::move(list)},
                      {"isSupported", supported},
                      {"vpnActive", false}};
}

// The loop is turned by hand, so an answer scripted on `routing_` reaches the page only in Settle.
// A test therefore scripts its answers first, then shows a page or taps, settles, and looks at the
// tree and the recorded calls.
class ShellViewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    LoadFontMapping(LUMITROVE_TEST_ASSET_DIR);
  }

  // Settles before returning, so a page that asks for its settings as it opens has already
  // received the scripted answer, or failure, when the test goes on.
  void Show(ui::WidgetRef page, AppAccentTheme theme = kDefaultAccentTheme) {
    tester_.PumpWidget(AppThemeScope{
        .theme = theme, .child = ui::App{.home = [page](ui::BuildContext&) { return page; }}});
    Settle();
  }

  // Runs the channel's queued answers and the coroutines they resume until nothing is left.
  void Settle() {
    // An answer may rebuild the page and a rebuild may send another call, so the loop and the
    // frames take turns. Six rounds of 100 ms also give route transitions 600 ms to finish.
    for (int i = 0; i < 6; ++i) {
      loop_.RunAll();
      tester_.Pump(std::chrono::milliseconds(100));
    }
  }

  void Type(const char* key, const std::string& text) {
    // The tap comes first because CommitText names no field: the text goes to whichever one has
    // the focus.
    tester_.Tap(ByKey(key));
    tester_.host().CommitText(text);
    tester_.Pump();
  }

  // The labels of the live regions on screen.
  std::vector<std::string> LiveRegions() const {
    std::vector<std::string> labels;
    // Matches on the widget's `live_region` flag rather than on a key or a text, so a test can
    // count announcements without knowing their wording.
    const ui::testing::Finder live{[](const ui::Element& e) {
      const auto* s = e.widget().As<ui::Semantics>();
      return s && s->live_region;
    }};
    for (ui::Element* e : tester_.FindAll(live)) {
      labels.push_back(e->widget().As<ui::Semantics>()->label);
    }
    return labels;
  }

  // Looks only inside the navigation, since a tab's page may show the same word as its item.
  static ui::testing::Finder NavItem(const char* label) {
    return ui::testing::Descendant(ui::testing::ByType<BottomNav>(), ByText(label));
  }

  // The order of these members matters: the pair is built from the loop's poster and the channel
  // from the pair's host end, and members are constructed in the order declared.
  ui::testing::ManualLoop loop_;
  ui::testing::MessengerPair pair_{loop_.Poster()};
  ui::testing::ScriptedChannel routing_{pair_.host(), rpc::kSiteRoutingChannel};
  WidgetTester tester_{{460, 900}};
};

TEST_F(ShellViewsTest, SiteExceptionsLoadTakeADomainAndSave) {
  routing_.Reply("getSettings", Settings({"example.com"}));
  routing_.Reply("normalizeDomain",
                 ui::ValueMap{{"ascii", "xn--e1afmkfd.xn--p1ai"}, {"display", "пример.рф"}});
  routing_.Reply("saveSettings",
                 ui::ValueMap{{"settings", Settings({"example.com", "xn--e1afmkfd.xn--p1ai"})},
                              {"reconnecting", false}});
  // Starts from the entry rather than the screen itself, so the screen is opened over something
  // and has a page to return to after saving.
  Show(SiteRoutingSettingsEntry{.messenger = &pair_.app()});
  tester_.Tap(ByKey(kSiteRoutingEntryKey));
  Settle();
  EXPECT_TRUE(tester_.Exists(ByText("Сайты без VPN")));
  EXPECT_TRUE(tester_.Exists(ByText("Использовать исключения")));
  EXPECT_TRUE(tester_.Exists(ByText("example.com")));

  // A whole address is typed, but the domain comes from the scripted answer: the row shows its
  // `display` form, while `ascii` is the form used on the wire.
  Type(kSiteRoutingDomainInputKey, "https://пример.рф/страница");
  tester_.Tap(ByKey(kSiteRoutingAddKey));
  Settle();
  // The calls are counted from the start of the test: getSettings was the first, so
  // normalizeDomain is at index 1 and saveSettings will be at index 2.
  ASSERT_EQ(routing_.calls().size(), 2u);
  EXPECT_EQ(routing_.calls()[1].method, "normalizeDomain");
  EXPECT_TRUE(tester_.Exists(ByText("пример.рф")));

  tester_.Tap(ByText("Сохранить"));
  Settle();
  ASSERT_EQ(routing_.calls().size(), 3u);
  EXPECT_EQ(routing_.calls()[2].method, "saveSettings");
  const ui::Value* sent = routing_.calls()[2].arguments.Find("excludedDomains");
  ASSERT_NE(sent, nullptr);
  ASSERT_NE(sent->AsList(), nullptr);
  // The loaded domain and the added one: a save sends the whole list, not just the change.
  EXPECT_EQ(sent->AsList()->size(), 2u);
  // The page has gone and says what happened.
  EXPECT_FALSE(tester_.Exists(ByKey(kSiteRoutingSaveKey)));
  EXPECT_TRUE(tester_.Exists(ByText("Настройки сайтов сохранены.")));
}

TEST_F(ShellViewsTest, SiteExceptionsThatFailToLoadOfferARetry) {
  routing_.Fail("getSettings", "site_routing_failed", "Служба недоступна");
  Show(SiteRoutingScreen{.messenger = &pair_.app()});
  EXPECT_TRUE(tester_.Exists(ByKey(kSiteRoutingRetryKey)));
  EXPECT_FALSE(tester_.Exists(ByKey(kSiteRoutingSaveKey)));

  // Scripted after the failure has been shown, so the retry is what receives it. The second call
  // counted below is the retry's own getSettings.
  routing_.Reply("getSettings", Settings({}));
  tester_.Tap(ByKey(kSiteRoutingRetryKey));
  Settle();
  EXPECT_EQ(routing_.calls().size(), 2u);
  EXPECT_TRUE(tester_.Exists(ByTextContaining("Ваш список пуст")));
}

TEST_F(ShellViewsTest, SiteExceptionsOfABuildWithoutThemSayso) {
  // The load itself succeeds here; it is the flag in the answer that takes the save button away,
  // unlike the failed load above.
  routing_.Reply("getSettings", Settings({}, /*supported=*/false));
  Show(SiteRoutingScreen{.messenger = &pair_.app()});
  EXPECT_TRUE(tester_.Exists(ByTextContaining("Эта сборка не умеет применять исключения сайтов")));
  EXPECT_FALSE(tester_.Exists(ByKey(kSiteRoutingSaveKey)));
}

TEST_F(ShellViewsTest, AFailedSaveIsAnnouncedAndTheChangesStay) {
  routing_.Reply("getSettings", Settings({"example.com"}));
  routing_.Fail("saveSettings", "site_routing_failed", "Служба недоступна");
  Show(SiteRoutingScreen{.messenger = &pair_.app()});
  // Nothing is announced after a plain load, so the single region found later must come from the
  // failed save.
  EXPECT_TRUE(LiveRegions().empty());
  // Changes a setting first, so that there is something to save and something to lose when the
  // save fails.
  tester_.Tap(ByText("Сайты .ru, .рф и .su"));
  tester_.Pump();
  tester_.Tap(ByKey(kSiteRoutingSaveKey));
  Settle();
  ASSERT_EQ(routing_.calls().size(), 2u);
  const std::vector<std::string> announced = LiveRegions();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_FALSE(announced[0].empty());
  EXPECT_TRUE(tester_.Exists(ByText(announced[0])));  // what is said is what is shown
  EXPECT_TRUE(tester_.Exists(ByKey(kSiteRoutingSaveKey)));
}

TEST_F(ShellViewsTest, SettingsPickAThemeAndLeadToTheSiteExceptions) {
  std::vector<AppAccentTheme> chosen;
  Show(ProfileSettingsScreen{
      .on_accent_theme_changed = [&](AppAccentTheme t) { chosen.push_back(t); },
      .messenger = &pair_.app()});
  EXPECT_TRUE(tester_.Exists(ByText("Оформление")));
  EXPECT_TRUE(tester_.Exists(ByText("Подключение")));
  const std::string ocean(AccentSpecOf(AppAccentTheme::kOcean).label);
  tester_.Tap(ByText(ocean));
  tester_.Pump();
  // Comparing the whole vector also proves that one tap reports the choice once.
  EXPECT_EQ(chosen, std::vector<AppAccentTheme>{AppAccentTheme::kOcean});
  // The callback only records the choice and no new theme is handed back to the page, so the shown
  // theme has to come from the page's own state.
  EXPECT_EQ(
      tester_.StateOf<ProfileSettingsScreenState>(ui::testing::ByType<ProfileSettingsScreen>())
          .ShownTheme(),
      AppAccentTheme::kOcean);
}

// The settings page is reached from the profile tab and closed by its own back button, the one
// the desktop rig clicks by its key.
TEST_F(ShellViewsTest, SettingsHaveTheirHeaderAndAWayBack) {
  Show(LumitroveShell{.messenger = &pair_.app()});
  tester_.Tap(NavItem("Профиль"));
  Settle();
  tester_.Tap(ByKey(kProfileSettingsButtonKey));
  Settle();
  const auto header = ui::testing::ByType<SettingsHeader>();
  ASSERT_TRUE(tester_.Exists(header));
  EXPECT_TRUE(tester_.Exists(ui::testing::Descendant(header, ByText("Настройки"))));
  EXPECT_TRUE(tester_.Exists(ui::testing::Descendant(
      header, ui::testing::Descendant(ui::testing::ByType<SoftIcon>(),
                                      ui::testing::ByIcon(ui::icons::kSettings)))));
  EXPECT_TRUE(tester_.Exists(ui::testing::Descendant(header, ByKey(kSettingsBackKey))));

  tester_.Tap(ByKey(kSettingsBackKey));
  Settle();
  EXPECT_FALSE(tester_.Exists(ui::testing::ByType<ProfileSettingsScreen>()));
  EXPECT_TRUE(tester_.Exists(ByKey(kProfileSettingsButtonKey)));
}

// Opened over the profile tab the import page has a way back; shown by the root, when there is
// nothing to go back to, it has none.
TEST_F(ShellViewsTest, TheImportPageOverTheProfileTabLeadsBack) {
  Show(LumitroveShell{.messenger = &pair_.app()});
  // The reference stays good while the import page is open, because the shell remains mounted
  // beneath the pushed route. It isn't used after the second Show, which replaces the shell.
  auto& shell = tester_.StateOf<LumitroveShellState>(ui::testing::ByType<LumitroveShell>());
  tester_.Tap(NavItem("Профиль"));
  Settle();
  tester_.Tap(ByKey(kProfileAddConfigurationKey));
  Settle();
  ASSERT_TRUE(tester_.Exists(ByKey(kImportMainButtonKey)));
  tester_.Tap(ByKey(kImportBackKey));
  Settle();
  EXPECT_FALSE(tester_.Exists(ByKey(kImportMainButtonKey)));
  EXPECT_TRUE(tester_.Exists(ByKey(kProfileAddConfigurationKey)));
  EXPECT_EQ(shell.TabIndex(), 1);

  // The same page, now as the app's first route: with nothing beneath it the back button is
  // absent.
  Show(ImportProfileScreen{.picker = ConfigFilePicker(pair_.app())});
  EXPECT_TRUE(tester_.Exists(ByKey(kImportMainButtonKey)));
  EXPECT_FALSE(tester_.Exists(ByKey(kImportBackKey)));
}

// Both tabs stay alive; the profile tab's back request returns to the home tab.
TEST_F(ShellViewsTest, ShellSwitchesBetweenHomeAndProfile) {
  AppSession session;
  session.email = "anna@example.org";
  Show(LumitroveShell{
      .session = session, .messenger = &pair_.app(), .home = ui::Text{.text = "home content"}});
  auto& shell = tester_.StateOf<LumitroveShellState>(ui::testing::ByType<LumitroveShell>());
  EXPECT_EQ(shell.TabIndex(), 0);
  tester_.Tap(NavItem("Профиль"));
  Settle();
  EXPECT_EQ(shell.TabIndex(), 1);
  EXPECT_TRUE(tester_.Exists(ByText("anna@example.org")));
  EXPECT_TRUE(tester_.Exists(ByKey(kProfileAddConfigurationKey)));
  // Exists looks in the tree, not at the pixels, so it finds the home text although the stack is
  // showing index 1.
  EXPECT_TRUE(tester_.Exists(ByText("home content")));  // kept alive below

  tester_.Tap(NavItem("Главная"));
  Settle();
  EXPECT_EQ(shell.TabIndex(), 0);
}

// However tall the theme's navigation bar and however high it stands, both tabs' lists end
// clear of it: scrolled as far as they go, the last location row and the profile tab's last
// tile lie above the bar.
TEST_F(ShellViewsTest, EveryThemesListsEndAboveTheNavigationBar) {
  LocationSubscriptionGroup group{.id = "manual:m", .title = "Конфигурации"};
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    group.locations.push_back(testing::Location(id));
  }
  // Rows are keyed by prefix and location id, so the last of the eight, "h", is the one that must
  // clear the bar.
  const std::string last_row = std::string(kGroupRowKeyPrefix) + "h";
  tester_.SetSize({420, 560});
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    // Without this the shell's state could carry over from the previous theme, with the profile
    // tab still selected and its lists already scrolled.
    tester_.PumpWidget(ui::SizedBox{});  // each theme's shell from the start, as the app opens it
    Show(LumitroveShell{.messenger = &pair_.app(), .home = HomeLayout{.groups = {group}}}, theme);
    const ui::Rect bar = tester_.RectOf(ui::testing::ByType<BottomNav>());
    // The home list is found through its tab's key, as the profile tab is in the tree too. 4000 is
    // far more than the eight rows need, so the list stops at its end.
    tester_.Scroll(
        ui::testing::Descendant(ByKey(kShellHomeTabKey), ui::testing::ByType<ui::ListView>()),
        {0, 4000});
    Settle();
    // y grows downward, so a bottom edge no greater than the bar's top means the row lies wholly
    // above it.
    EXPECT_LE(tester_.RectOf(ByKey(last_row)).bottom, bar.top);

    tester_.Tap(NavItem("Профиль"));
    Settle();
    tester_.Scroll(ByKey(kProfileTrafficKey), {0, 4000});
    Settle();
    EXPECT_LE(tester_.RectOf(ByKey(kProfileTrafficKey)).bottom, bar.top);
  }
}

}  // namespace
}  // namespace lumitrove::app
