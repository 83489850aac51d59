// The home side's screen states for the rendering tool: the home views in every stage and the
// connection details sheet, each in three themes (the default, a light material one and another
// dark one). The tool writes them to screens/home/<theme>/ of the build directory.
#include <memory>
#include <string>
#include <vector>

#include "app/core/client_runtime_registry.h"
#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "app/screens/client_runtime_scope.h"
#include "app/screens/diagnostics_sheet.h"
#include "app/screens/home_cards.h"
#include "app/screens/home_group_card.h"
#include "app/screens/home_screen.h"
#include "app/screens/state_assets.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/scripted_home_side.h"
#include "ui/toolkit/app.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/media.h"
#include "ui/toolkit/testing/screen_registry.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;

// Fixed present moment for the sample data. Probe times, telemetry, the session's expiry and the
// renewal cases are offsets from it, and HomePage passes it on as now, so those ages and remaining
// times do not depend on the day of the run.
const Instant kNow = Instant(std::chrono::seconds(1'736'000'000));

VpnConnectionSnapshot Stage(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

// Builds one sample location from a test profile. The ping also decides whether a probe time is
// set: without one, age is ignored and probedAt is left as FromProfile made it. With a ping of 74
// and an age of 20min, probedAt is 1200 seconds before kNow.
LocationModel Row(const std::string& id, const std::string& name, PingProbeState state,
                  std::optional<int64_t> ping, std::chrono::microseconds age = 0s,
                  std::optional<int64_t> online = std::nullopt) {
  AwgClientProfile profile = testing::Profile(id);
  profile.name = name;
  LocationModel location = LocationModel::FromProfile(profile, testing::Fingerprint('a'));
  location.probeState = state;
  location.pingMs = ping;
  location.probeNetwork = NetworkTransportKind::wifi;
  if (ping) location.probedAt = kNow - age;
  // Telemetry is attached only when a user count is given, so rows without one also show the
  // screen lacking that data. A count of 41 is stored against a capacity of 200.
  if (online) {
    ServerOnlineTelemetry telemetry;
    telemetry.onlineUsers = *online;
    telemetry.capacity = 200;
    telemetry.loadPercent = 0;
    telemetry.measuredAt = kNow;
    location.telemetry = telemetry;
  }
  return location;
}

// The order of the rows matters. HomePage shows and selects index 1, "fi", and Groups puts the
// last row, "us", in the manual group and the five before it in the subscription. Adding a row at
// the end or the front changes those roles.
std::vector<LocationModel> Locations() {
  LocationModel best = Row("de", "Germany | Frankfurt", PingProbeState::reachable, 38, 0s, 41);
  best.recommended = true;
  LocationModel no_answer = Row("se", "Sweden | Stockholm", PingProbeState::unknown, std::nullopt);
  no_answer.probeReason = "no_response";
  return {best,
          Row("fi", "Finland | Helsinki", PingProbeState::reachable, 61, 0s, 12),
          Row("nl", "Netherlands | Amsterdam", PingProbeState::reachable, 74, 20min),
          Row("kz", "Kazakhstan | Almaty", PingProbeState::unreachable, std::nullopt),
          no_answer,
          Row("us", "USA | New York", PingProbeState::checking, std::nullopt)};
}

// One picture of the home page. HomeStates fills it by position, so the order of the fields is
// part of its tables: a new field belongs at the end with a default, or the flags already written
// there would shift to other meanings.
struct HomeState {
  std::string name;
  VpnConnectionSnapshot snapshot;
  bool pinging = false;
  bool refreshing = false;
  bool empty = false;
  bool collapsed = false;
  bool removing = false;
  std::optional<std::string> progress = std::nullopt;
  // The subscription's expiry, when the renewal notice is to show.
  std::optional<Instant> expires = std::nullopt;
};

// The order and the number of entries are relied on elsewhere: RegisterHomeStates takes index 5 as
// the error state, and the test of these screens expects 13 entries per theme. Insert new states
// after "error" and update that count.
std::vector<HomeState> HomeStates() {
  VpnConnectionSnapshot failed =
      Stage(VpnConnectionStage::error, "Сервер не ответил на рукопожатие. Повторите подключение.");
  failed.diagnostics = ConnectionDiagnostics::fromNative(ui::ValueMap{{"schemaVersion", 1}});
  return {
      {"disconnected", Stage(VpnConnectionStage::disconnected, "Отключено")},
      {"preparing", Stage(VpnConnectionStage::preparing, "Готовим защищенный канал"), false, false},
      {"connected", Stage(VpnConnectionStage::connected, "Подключено")},
      {"ready", Stage(VpnConnectionStage::ready, "Проверяем туннель")},
      {"disconnecting", Stage(VpnConnectionStage::disconnecting, "Отключаем защищенный маршрут")},
      {"error", failed},
      {"pinging", Stage(VpnConnectionStage::disconnected, "Отключено"), true, true},
      {"empty", VpnConnectionSnapshot::failed("Нет активных серверов"), false, false, true},
      {"collapsed", Stage(VpnConnectionStage::connected, "Подключено"), false, false, false, true},
      {"removing", Stage(VpnConnectionStage::disconnected, "Отключено"), false, false, false, false,
       true},
      {"preparing-servers", Stage(VpnConnectionStage::disconnected, "Отключено"), false, false,
       true, false, false, "Готовим серверы подписки…"},
      {"renewal-expiring", Stage(VpnConnectionStage::disconnected, "Отключено"), false, false,
       false, false, false, std::nullopt, kNow + std::chrono::hours(5)},
      {"renewal-expired", Stage(VpnConnectionStage::connected, "Подключено"), false, false, false,
       false, false, std::nullopt, kNow - std::chrono::hours(30)},
  };
}

// The subscription with five locations and one imported configuration, as the screen groups
// them.
std::vector<LocationSubscriptionGroup> Groups(const std::vector<LocationModel>& locations) {
  // Needed before the split below, since end() - 1 and back() are undefined on an empty vector.
  if (locations.empty()) return {};
  Awg2DeviceSession session{.deviceToken = "token",
                            .deviceId = "device-1",
                            .subscriptionId = "sub-1",
                            .status = "active",
                            .expiresAt = kNow + std::chrono::hours(24 * 12)};
  // The ids are repeated as literals in HomePage, "awg2:sub-1" for the collapsed group and
  // "manual:home" for the one being removed. Change them together, or those states no longer refer
  // to a group in the list.
  return {{.id = "awg2:sub-1",
           .title = "Lumitrove",
           .locations = {locations.begin(), locations.end() - 1},
           .session = session,
           .isSubscription = true,
           .removable = true},
          {.id = "manual:home",
           .title = "Домашний сервер",
           .locations = {locations.back()},
           .session = std::nullopt,
           .isSubscription = false,
           .removable = true}};
}

// Lays out the home page straight from a HomeState, with no native side or controller behind it.
// The callbacks do nothing, so a tap on the power control leaves the given snapshot as it is.
WidgetRef HomePage(const HomeState& state) {
  const std::vector<LocationModel> locations =
      state.empty ? std::vector<LocationModel>{} : Locations();
  // The conditionals on state.empty keep locations[1] from being read when the list is empty. The
  // renewal notice comes from state.expires and not from the group's session, which ends 12 days
  // after kNow in each state: "renewal-expiring" uses kNow plus 5 hours, "renewal-expired" kNow
  // minus 30.
  return HomeLayout{
      .shown_location = state.empty ? LocationModel::placeholder() : locations[1],
      .snapshot = state.snapshot,
      .canInterrupt = true,
      .refreshing = state.refreshing,
      .pinging = state.pinging,
      .ping_enabled = !IsBusyStage(state.snapshot.stage),
      .groups = Groups(locations),
      .collapsedGroups =
          state.collapsed ? std::set<std::string>{"awg2:sub-1"} : std::set<std::string>{},
      .selectedProfileId = state.empty ? std::nullopt : std::optional(locations[1].profileId),
      .removingGroupId = state.removing ? std::optional<std::string>("manual:home") : std::nullopt,
      .can_remove_groups = !state.pinging && !state.removing,
      .now = kNow,
      .progressMessage = state.progress,
      .renewal_notice =
          state.expires
              ? SubscriptionNoticePresentation::forSession(
                    SubscriptionSessionView{.status = "active", .expiresAt = *state.expires}, kNow)
              : std::nullopt,
      .on_toggle_protection = [] {},
      .on_remove_group = [](LocationSubscriptionGroup) {}};
}

// Wraps a page in a theme and a media size without a ui::App around it. The size should equal the
// one registered with the state, as both callers here do by passing the same constant.
WidgetRef Themed(AppAccentTheme theme, ui::Size size, WidgetRef child) {
  UseDesignAssets();
  return ui::MediaQuery{.data = {.size = size},
                        .child = AppThemeScope{.theme = theme, .child = std::move(child)}};
}

// Shows the diagnostics sheet at the bottom of the background with a scripted copy action. Each
// call takes the next entry of answers as its result, and calls past the end report failure.
WidgetRef Sheet(std::optional<ConnectionDiagnostics> diagnostics, std::vector<bool> answers) {
  // Held by shared_ptr so that copies of the callback advance one counter; it also lets the lambda
  // count without being mutable. With answers {true, false}, the first copy succeeds and the
  // second fails.
  auto next = std::make_shared<std::size_t>(0);
  return CyberBackground{.child = ui::Align{.alignment = ui::Alignment::BottomCenter(),
                                            .child = ConnectionDiagnosticsSheet{
                                                .diagnostics = std::move(diagnostics),
                                                .copy_text = [answers, next](std::string) {
                                                  const bool ok =
                                                      *next < answers.size() && answers[*next];
                                                  ++*next;
                                                  return ui::MakeReadyFuture(ok);
                                                }}}};
}

// The screen itself on a scripted native side, for the states only its own flow reaches.
WidgetRef LiveHome(AppAccentTheme theme) {
  // Created on the first call, which happens when a state is built and not when it is registered,
  // and never deleted. The themes share this one object, so whatever a screen changes in it is
  // still there for the next. Being static, it is usable in the lambda below without a capture.
  static testing::ScriptedHomeSide* const kNative = [] {
    auto* side = new testing::ScriptedHomeSide();
    for (const LocationModel& location : Locations()) {
      LocationModel listed = location;
      // Resets only the probe state; the ping and probe time given by Row stay in the copy.
      listed.probeState = PingProbeState::unknown;
      side->catalogue.push_back(listed);
    }
    return side;
  }();
  ClientLibrary library;
  // Derives the library from the same catalogue so that profile ids agree on both sides. Only "us"
  // is marked manual, which is why the removal state below looks for the group "manual:us" and not
  // the "manual:home" of Groups.
  for (const LocationModel& location : kNative->catalogue) {
    AwgClientProfile profile = testing::Profile(location.profileId);
    profile.name = location.title;
    profile.source =
        location.profileId == "us" ? AwgProfileSource::manual : AwgProfileSource::subscription;
    library.profiles.push_back(profile);
  }
  library.selectedProfileId = "fi";
  library.awg2Session = Awg2DeviceSession{.deviceToken = "token",
                                          .deviceId = "device-1",
                                          .subscriptionId = "sub-1",
                                          .status = "active"};
  auto registry = std::make_shared<ClientRuntimeRegistry>();
  registry->SetLibrary(library);
  UseDesignAssets();
  // The closure owns the registry through its shared_ptr, so it outlives this function for as long
  // as the app holds the closure.
  return AppThemeScope{.theme = theme,
                       .child = ui::App{.home = [registry](ui::BuildContext&) -> WidgetRef {
                         return ClientRuntimeScope{
                             .registry = registry,
                             .libraryRevision = 1,
                             .child = HomeScreen{.native = kNative, .libraryRevision = 1}};
                       }}};
}

// Adds each state for three themes: 13 home states, the error details, the removal dialog and four
// sheets, 19 per theme and 57 in all. The builders run later, so they capture their data by value.
bool RegisterHomeStates() {
  static constexpr ui::Size kHome{420, 1000};
  static constexpr ui::Size kSheet{420, 760};
  const auto diagnostics = ConnectionDiagnostics::fromNative(ui::ValueMap{{"schemaVersion", 1}});
  for (AppAccentTheme theme :
       {kDefaultAccentTheme, AppAccentTheme::lavenderCloud, AppAccentTheme::ocean}) {
    // The "home/" prefix is what the test selects by, so a state named without it would not be
    // drawn there.
    const std::string dir = "home/" + std::string(AccentThemeName(theme)) + "/";
    for (const HomeState& state : HomeStates()) {
      // Spinners turn in these: the preparing stage, and the buttons of a ping run.
      const bool animates = state.pinging || state.refreshing || state.removing ||
                            state.progress.has_value() ||
                            state.snapshot.stage == VpnConnectionStage::preparing ||
                            (AccentSpecOf(theme).material &&
                             state.snapshot.stage == VpnConnectionStage::disconnecting);
      // For disconnecting, animates depends on the theme because the material look spins at every
      // busy stage, while the plain look's spinner leaves disconnecting out.
      ui::testing::ScreenRegistry::Instance().Add(
          {.name = dir + state.name,
           .build = [theme, state] { return Themed(theme, kHome, HomePage(state)); },
           .size = kHome,
           .animates = animates});
    }
    // The error stage with its details sheet opened from the hero, as the screen shows it.
    const HomeState error = HomeStates()[5];
    ui::testing::ScreenRegistry::Instance().Add(
        {.name = dir + "error-details",
         .build =
             [theme, error] {
               UseDesignAssets();
               return AppThemeScope{
                   .theme = theme,
                   .child = ui::App{.home = [error](ui::BuildContext&) -> WidgetRef {
                     return HomePage(error);
                   }}};
             },
         .size = kHome,
         .drive =
             [](ui::testing::WidgetTester& tester) {
               // The button has to be tapped in the built page first; the 400 ms pumped afterwards
               // give the sheet time to open before the picture.
               tester.Tap(ui::testing::ByKey(kConnectionErrorDetailsKey));
               tester.Pump(std::chrono::milliseconds(400));
             }});
    // A group's removal asks first.
    ui::testing::ScreenRegistry::Instance().Add(
        {.name = dir + "removal-dialog",
         .build = [theme] { return LiveHome(theme); },
         .size = kHome,
         .drive =
             [](ui::testing::WidgetTester& tester) {
               // Each tap needs what the step before it brought up: the live screen must list its
               // groups before the menu can be tapped, and the menu must be open before its remove
               // item exists. The pumps between them let that time pass.
               tester.Pump(std::chrono::milliseconds(300));
               tester.Tap(ui::testing::ByKey(std::string(kGroupMenuKeyPrefix) + "manual:us"));
               tester.Pump(std::chrono::milliseconds(300));
               tester.Tap(ui::testing::ByKey(kGroupRemoveItemKey));
               tester.Pump(std::chrono::milliseconds(400));
             },
         // Its status polling never lets the screen settle.
         .animates = true});
    struct SheetState {
      const char* name;
      std::optional<ConnectionDiagnostics> diagnostics;
      std::vector<bool> answers;
    };
    for (const SheetState& sheet : {SheetState{"sheet-report", diagnostics, {}},
                                    SheetState{"sheet-not-saved", std::nullopt, {}},
                                    SheetState{"sheet-copied", diagnostics, {true}},
                                    SheetState{"sheet-copy-failed", diagnostics, {true, false}}}) {
      // One tap per scripted answer, so the picture shows the outcome of the last one.
      // "sheet-copy-failed" taps twice and ends on the failure after a success; the states with no
      // answers are drawn untouched.
      const std::size_t copies = sheet.answers.size();
      ui::testing::ScreenRegistry::Instance().Add(
          {.name = dir + sheet.name,
           .build =
               [theme, sheet] {
                 return Themed(theme, kSheet, Sheet(sheet.diagnostics, sheet.answers));
               },
           .size = kSheet,
           .drive =
               [copies](ui::testing::WidgetTester& tester) {
                 for (std::size_t i = 0; i < copies; ++i) {
                   tester.Tap(ui::testing::ByKey(kDiagnosticsCopyKey));
                   tester.Pump();
                 }
               }});
    }
  }
  return true;
}

// Runs the registration while the program's statics are initialized, so linking this code in is
// enough. It must stay below kNow, which the registration reads: statics in one source file are
// initialized in order of definition.
[[maybe_unused]] const bool kHomeStatesRegistered = RegisterHomeStates();

}  // namespace
}  // namespace lumitrove::app
