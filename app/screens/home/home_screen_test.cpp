// The home screen as the shell hosts it: the real controller on a scripted native side, driven
// through the toolkit's test driver by key and text.
#include "app/screens/home/home_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/subscription_cards.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/home/power_control.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/scripted_home_side.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByType;
using ui::testing::Descendant;

// A complete card key: the card prefix followed by the group id awg2:sub-1. The sub-1 is the
// subscription id set in SetUp, so the two have to change together.
constexpr char kSubscriptionCard[] = "subscription-card:awg2:sub-1";
// A bare group id, made of the manual prefix and the profile id m; the tests put the key prefix of
// the wanted part in front of it.
constexpr char kManualGroup[] = "manual:m";

// The source decides the grouping: these profiles share the subscription's card, where a manual
// one gets a card of its own.
AwgClientProfile FromSubscription(const std::string& id) {
  AwgClientProfile profile = testing::Profile(id);
  profile.source = AwgProfileSource::kSubscription;
  return profile;
}

// SetUp prepares a library of two subscription profiles and one manual one, with "a" selected, and
// callbacks that play the root and write to log_. A test may still change the library, the
// catalogue or the window before Start mounts the screen.
class HomeScreenTest : public ui::testing::VirtualTimeTest {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  }
  void SetUp() override {
    AwgClientProfile manual = testing::Profile("m");
    manual.source = AwgProfileSource::kManual;
    manual.name = "Домашний сервер";
    ClientLibrary library;
    library.profiles = {FromSubscription("a"), FromSubscription("b"), manual};
    library.selected_profile_id = "a";
    library.awg2_session = Awg2DeviceSession{.device_token = "token",
                                             .device_id = "device-1",
                                             .subscription_id = "sub-1",
                                             .status = "active"};
    registry_->SetLibrary(library);
    // The same ids as the library's profiles, so that each location has a profile to be grouped
    // by.
    native_.catalogue = {testing::Location("a"), testing::Location("b"), testing::Location("m")};
    // Changes the scripted status as well as returning it, so that a status read after connecting
    // agrees with the reply to the connect call.
    native_.on_connect = [this](LocationModel location) {
      native_.status_reply.stage = VpnConnectionStage::kConnected;
      native_.status_reply.detail = "Подключено";
      native_.status_reply.profile_id = location.profile_id;
      return ui::MakeReadyFuture(native_.status_reply);
    };
    // Writes the choice back to the registry as well as logging it, so the library agrees with the
    // selection the test goes on to check.
    callbacks_.on_select_profile = [this](std::string id) {
      log_.push_back("select " + id);
      registry_->SetLibrary(registry_->library().CopyWith({.selected_profile_id = id}));
      return ui::MakeReadyFuture();
    };
    // Only logs. The library keeps the profile, so a test sees the request itself and not its
    // effect.
    callbacks_.on_remove_collection = [this](std::string id) {
      log_.push_back("remove " + id);
      return ui::MakeReadyFuture();
    };
    callbacks_.on_refresh_servers = [] { return ui::MakeReadyFuture(); };
    callbacks_.on_before_ping = [] { return ui::MakeReadyFuture(); };
  }
  // Unmounts the screen while everything it uses still exists. native_ is declared after tester_
  // and so is destroyed before it; a screen left mounted would hold a pointer to a dead native
  // side. The base class comes last, as the screen runs on its virtual time.
  void TearDown() override {
    tester_.PumpWidget(ui::SizedBox{});
    tester_.Pump();
    ui::testing::VirtualTimeTest::TearDown();
  }

  // The 300 ms let the first load finish. The revision stays 1, so no reload comes from
  // DidUpdateWidget. After an unmount, another call creates a new state and controller.
  void Start(std::optional<std::string> progress = std::nullopt) {
    tester_.PumpWidget(ui::App{.home = [this, progress](ui::BuildContext&) -> ui::WidgetRef {
      return AppThemeScope{
          .child = ClientRuntimeScope{.registry = registry_,
                                      .library_revision = 1,
                                      .child = HomeScreen{.native = &native_,
                                                          .library_revision = 1,
                                                          .callbacks = callbacks_,
                                                          .progress_message = progress}}};
    }});
    tester_.Pump(300ms);
  }
  ui::testing::Finder Row(const std::string& id) {
    return ByKey(std::string(kGroupRowKeyPrefix) + id);
  }
  // Reads the flag from the widget itself, so the row must be in the tree and its key must sit on
  // a LocationRow.
  bool Selected(const std::string& id) {
    return tester_.Find(Row(id)).widget().As<LocationRow>()->selected;
  }

  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  // Tall enough for the tests to tap rows of both cards without scrolling; the notice test
  // shortens it.
  ui::testing::WidgetTester tester_{{420, 1400}};
  testing::ScriptedHomeSide native_;
  HomeCallbacks callbacks_;
  std::vector<std::string> log_;
};

// Follows one screen from idle to connected, since the same tap on a row means different things in
// the two states.
TEST_F(HomeScreenTest, ListsEachGroupAndConnectsTheChosenLocation) {
  Start();
  EXPECT_TRUE(tester_.Exists(ByKey(kSubscriptionCard)));
  EXPECT_TRUE(tester_.Exists(ByKey(std::string(kGroupCardKeyPrefix) + kManualGroup)));
  EXPECT_TRUE(tester_.Exists(ByText("Домашний сервер")));
  EXPECT_TRUE(tester_.Exists(ByText("Конфигурация")));
  EXPECT_TRUE(Selected("a"));
  EXPECT_TRUE(tester_.Exists(ByText("Отключено")));

  // Disconnected: a choice is only saved.
  tester_.Tap(Row("b"));
  tester_.Pump(100ms);
  EXPECT_TRUE(Selected("b"));
  EXPECT_FALSE(Selected("a"));
  EXPECT_EQ(log_, std::vector<std::string>{"select b"});
  EXPECT_TRUE(native_.connected.empty());

  tester_.Tap(ByKey(kPowerControlKey));
  tester_.Pump(100ms);
  // Asserted rather than expected, because the next line indexes the vector. Finding "b" there
  // shows that the power control uses the saved choice and not the initial "a".
  ASSERT_EQ(native_.connected.size(), 1u);
  EXPECT_EQ(native_.connected[0].profile_id, "b");
  EXPECT_TRUE(tester_.Exists(ByText("Соединение\nактивно")));

  // Connected: another location switches the tunnel at once.
  tester_.Tap(Row("m"));
  tester_.Pump(100ms);
  ASSERT_EQ(native_.connected.size(), 2u);
  EXPECT_EQ(native_.connected[1].profile_id, "m");
  EXPECT_TRUE(Selected("m"));
}

// Mounts the screen once per case and checks both whether the notice appears and that it takes
// room of its own instead of covering the list.
TEST_F(HomeScreenTest, TheSubscriptionsNoticesStandAboveTheBarAndHideNoRow) {
  // Instant counts in microseconds, so the clock's value is cast to fit. It is read once for all
  // cases; the pumps move virtual time by fractions of a second, far too little to shift a case
  // that is hours from its limit.
  const Instant now =
      std::chrono::time_point_cast<std::chrono::microseconds>(ui::CurrentClock().WallNow());
  struct Case {
    const char* name;
    std::string status;
    std::optional<Instant> expires;
    std::optional<std::string> notice;  // the renewal notice's title
  };
  // The first two cases lie on either side of one day. The third is still marked active, so its
  // date alone makes it expired; the fourth has no date, so its status alone does.
  const std::vector<Case> cases = {
      {"runs for days", "active", now + std::chrono::hours(72), std::nullopt},
      {"runs out within a day", "active", now + std::chrono::hours(12), "Подписка заканчивается"},
      {"ran out", "active", now - std::chrono::hours(1), "Срок подписки истёк"},
      {"expired without a date", "expired", std::nullopt, "Срок подписки истёк"},
  };
  // Short enough for the list to run on under the place the notice takes.
  constexpr double kWindow = 820;
  tester_.SetSize({420, kWindow});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from the library the previous one left, so both fields are written every
    // time. Without that, the last case would inherit the past date of the third and no longer
    // test the status alone.
    ClientLibrary library = registry_->library();
    library.awg2_session->status = c.status;
    library.awg2_session->expires_at = c.expires;
    registry_->SetLibrary(library);
    Start();
    const ui::testing::Finder notice = ByType<SubscriptionRenewalNotice>();
    // Asserted, because the checks below measure the notice and need it in the tree.
    ASSERT_EQ(tester_.Exists(notice), c.notice.has_value());
    const ui::testing::Finder list = ByType<ui::ListView>();
    if (!c.notice) {
      // Without a notice the list itself keeps the room for the bar, 92 at the bottom; with one,
      // the same 92 must lie below the notice instead.
      EXPECT_EQ(tester_.Find(list).widget().As<ui::ListView>()->padding.bottom, 92);
    } else {
      EXPECT_TRUE(tester_.Exists(Descendant(notice, ByText(*c.notice))));
      const ui::Rect rect = tester_.RectOf(notice);
      EXPECT_DOUBLE_EQ(kWindow - rect.bottom, 92);
      EXPECT_DOUBLE_EQ(rect.left, 23);
      // What the list shows of each group card, its header and its rows lies above the notice.
      const ui::Rect shown = tester_.RectOf(list);
      // The list has to end where the notice begins or higher, so nothing can scroll behind it.
      EXPECT_LE(shown.bottom, rect.top);
      std::vector<ui::testing::Finder> parts = {
          ByKey(kSubscriptionCard), ByKey(std::string(kGroupCardKeyPrefix) + kManualGroup),
          ByKey(std::string(kGroupToggleKeyPrefix) + kManualGroup)};
      for (const char* id : {"a", "b", "m"}) parts.push_back(Row(id));
      for (const ui::testing::Finder& part : parts) {
        // A part's rectangle may reach past the list's visible area, so it is first cut to what
        // the list shows; only that remainder must not meet the notice.
        EXPECT_TRUE(tester_.RectOf(part).Intersect(shown).Intersect(rect).IsEmpty())
            << part.description;
      }
    }
    // Takes the screen down so that the next case gets a new state and controller rather than an
    // update of this one.
    tester_.PumpWidget(ui::SizedBox{});
    tester_.Pump();
  }
}

// Exactly one of the two notices may show: the progress row while there is a message, the
// empty-list notice once there is none.
TEST_F(HomeScreenTest, WhileTheServicePreparesServersItsProgressTakesTheEmptyNoticesPlace) {
  registry_->SetLibrary(ClientLibrary::Empty());
  native_.catalogue.clear();
  for (const std::optional<std::string>& progress :
       {std::optional<std::string>("Готовим серверы подписки…"), std::optional<std::string>()}) {
    SCOPED_TRACE(progress.value_or("no progress"));
    Start(progress);
    const ui::testing::Finder row = ByKey("subscription-preparation-status");
    EXPECT_EQ(tester_.Exists(row), progress.has_value());
    if (progress) {
      EXPECT_TRUE(tester_.Exists(Descendant(row, ByText(*progress))));
    }
    EXPECT_EQ(tester_.Exists(ByText("Обновите список немного позже")), !progress.has_value());
    tester_.PumpWidget(ui::SizedBox{});
    tester_.Pump();
  }
}

// A folded row leaves the tree altogether, so its absence can be tested by key. Row "m" staying
// shows that folding is kept per group, and the second tap undoes the first.
TEST_F(HomeScreenTest, AGroupFoldsAwayItsRows) {
  Start();
  const std::string toggle = std::string(kGroupToggleKeyPrefix) + "awg2:sub-1";
  tester_.Tap(ByKey(toggle));
  tester_.Pump(100ms);
  EXPECT_FALSE(tester_.Exists(Row("a")));
  EXPECT_TRUE(tester_.Exists(Row("m")));
  tester_.Tap(ByKey(toggle));
  tester_.Pump(100ms);
  EXPECT_TRUE(tester_.Exists(Row("a")));
}

// The fixture sets no confirm_removal callback, so the dialog here is the screen's own, and the
// whole path from the menu to the root's callback is covered.
TEST_F(HomeScreenTest, RemovingAGroupAsksThroughTheMenuAndADialog) {
  struct Case {
    const char* answer;
    std::vector<std::string> log;
  };
  // The answer is the key of the button to tap. Cancel must leave the log empty; confirm must add
  // one entry carrying the group id manual:m, not the profile id m.
  for (const Case& c :
       {Case{kRemovalCancelKey, {}}, Case{kRemovalConfirmKey, {"remove manual:m"}}}) {
    SCOPED_TRACE(c.answer);
    log_.clear();
    Start();
    tester_.Tap(ByKey(std::string(kGroupMenuKeyPrefix) + kManualGroup));
    tester_.Pump(300ms);
    ASSERT_TRUE(tester_.Exists(ByText("Удалить конфигурацию")));
    tester_.Tap(ByKey(kGroupRemoveItemKey));
    // One pump for the menu and another for the dialog that its item leads to.
    tester_.Pump(300ms);
    tester_.Pump(300ms);
    ASSERT_TRUE(tester_.Exists(ByText("Удалить конфигурацию?")));
    EXPECT_TRUE(tester_.Exists(ByText(
        "«Домашний сервер» будет удалена из приложения. Если она подключена, соединение будет "
        "отключено.")));
    tester_.Tap(ByKey(c.answer));
    tester_.Pump(300ms);
    tester_.Pump(300ms);
    EXPECT_FALSE(tester_.Exists(ByText("Удалить конфигурацию?")));
    EXPECT_EQ(log_, c.log);
    tester_.PumpWidget(ui::SizedBox{});
  }
}

// With nothing to connect, the power control must end in the error state without a connect call
// reaching the native side.
TEST_F(HomeScreenTest, WithoutLocationsTheEmptyNoticeAndPlaceholderShow) {
  registry_->SetLibrary(ClientLibrary::Empty());
  native_.catalogue.clear();
  Start();
  EXPECT_TRUE(tester_.Exists(ByText("Нет серверов")));
  EXPECT_TRUE(tester_.Exists(ByText("Обновите список немного позже")));
  tester_.Tap(ByKey(kPowerControlKey));
  tester_.Pump(100ms);
  EXPECT_TRUE(native_.connected.empty());
  EXPECT_TRUE(tester_.Exists(ByText("Ошибка\nсоединения")));
}

// Mounts the card alone, without controller or screen, so each recorded tap comes straight from
// the card's own callbacks.
TEST_F(HomeScreenTest, AGroupBeingRemovedTakesNoTaps) {
  LocationSubscriptionGroup group{.id = "awg2:sub-1",
                                  .title = "Lumitrove",
                                  .locations = {testing::Location("a")},
                                  .session = std::nullopt,
                                  .is_subscription = true,
                                  .removable = true};
  for (bool removing : {false, true}) {
    SCOPED_TRACE(removing ? "removing" : "idle");
    // The lambdas below hold this by reference. Each round has its own list, and the next
    // PumpWidget replaces the old callbacks before anything is tapped again.
    std::vector<std::string> taps;
    tester_.PumpWidget(ui::App{.home = [&](ui::BuildContext&) -> ui::WidgetRef {
      return AppThemeScope{
          .child = SubscriptionLocationsCard{
              .group = group,
              .on_toggle_expanded = [&] { taps.push_back("toggle"); },
              .on_remove = [&] { taps.push_back("remove"); },
              .on_select_location = [&](std::string id) { taps.push_back("select " + id); },
              .removing = removing,
              .on_open_account = [&] { taps.push_back("account"); }}};
    }});
    tester_.Pump(100ms);
    // The toggle callback only records the tap and expanded stays true, so row "a" is still there
    // for the next tap.
    tester_.Tap(ByKey(std::string(kGroupToggleKeyPrefix) + group.id));
    tester_.Tap(Row("a"));
    tester_.Tap(ByKey(std::string(kGroupAccountKeyPrefix) + group.id));
    tester_.Pump(100ms);
    // on_remove is set in both rounds, so it is the removing flag alone that takes the menu button
    // away.
    EXPECT_EQ(tester_.Exists(ByKey(std::string(kGroupMenuKeyPrefix) + group.id)), !removing);
    // The idle entries stand in the order of the taps above. "remove" is missing because the menu
    // is looked up but not opened.
    const std::vector<std::string> expected =
        removing ? std::vector<std::string>{}
                 : std::vector<std::string>{"toggle", "select a", "account"};
    EXPECT_EQ(taps, expected);
  }
}

}  // namespace
}  // namespace lumitrove::app
