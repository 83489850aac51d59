// The home side's screen states for the rendering tool: the home views in every stage and the
// connection details sheet, each in every accent theme under the application's own toolkit
// theme. The tool writes them to screens/home/<theme>/ of the build directory.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "app/screens/home/diagnostics_sheet.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/home/power_control.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/scripted_home_side.h"
#include "app/screens/testing/state_assets.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;

// A fixed present for the fixtures. Ping ages and expiries are offsets from it and HomePage passes
// it to the layout as the current time, so those texts do not depend on the day the tool runs.
const Instant kNow = Instant(std::chrono::seconds(1'736'000'000));

// Fields other than the two given keep their defaults, so a state that needs diagnostics has to
// add them afterwards, as HomeStates() does for the error.
VpnConnectionSnapshot Stage(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

// Starts from what FromProfile derives and overwrites the probe fields, so one call describes a
// row in any ping state. The age is used only together with a ping.
LocationModel Row(const std::string& id, const std::string& name, PingProbeState state,
                  std::optional<int64_t> ping, std::chrono::microseconds age = 0s,
                  std::optional<int64_t> online = std::nullopt) {
  AwgClientProfile profile = testing::Profile(id);
  profile.name = name;
  LocationModel location = LocationModel::FromProfile(profile, testing::Fingerprint('a'));
  location.probe_state = state;
  location.ping_ms = ping;
  location.probe_network = NetworkTransportKind::kWifi;
  // Tests that a ping is given, not its value, so 0 ms would count as measured. With an age of
  // 20min the probe time becomes kNow minus 20 minutes; without a ping the time stays as
  // FromProfile left it.
  if (ping) location.probed_at = kNow - age;
  // Telemetry is attached only when a user count is passed. Rows without one leave the field as it
  // was, so both looks of a row appear in the same list.
  if (online) {
    ServerOnlineTelemetry telemetry;
    telemetry.online_users = *online;
    telemetry.capacity = 200;
    telemetry.load_percent = 0;
    telemetry.measured_at = kNow;
    location.telemetry = telemetry;
  }
  return location;
}

// The order carries meaning: Groups() puts the last row into the manual group and the others into
// the subscription, and HomePage selects index 1, "fi". LiveHome also recognises "us" by its id. A
// row appended at the end would become the manual one.
std::vector<LocationModel> Locations() {
  LocationModel best = Row("de", "Germany | Frankfurt", PingProbeState::kReachable, 38, 0s, 41);
  best.recommended = true;
  // Differs from the Kazakhstan row, which is plainly unreachable: here the state stays unknown
  // and the reason is set by hand, as Row() takes no reason.
  LocationModel no_answer = Row("se", "Sweden | Stockholm", PingProbeState::kUnknown, std::nullopt);
  no_answer.probe_reason = "no_response";
  return {best,
          Row("fi", "Finland | Helsinki", PingProbeState::kReachable, 61, 0s, 12),
          Row("nl", "Netherlands | Amsterdam", PingProbeState::kReachable, 74, 20min),
          Row("kz", "Kazakhstan | Almaty", PingProbeState::kUnreachable, std::nullopt),
          no_answer,
          Row("us", "USA | New York", PingProbeState::kChecking, std::nullopt)};
}

// What the native side reports of an attempt whose handshake never came: every field filled,
// so the sheet shows the report a user would copy.
std::optional<ConnectionDiagnostics> AttemptDiagnostics() {
  // Each entry is wrapped in a ui::Value because the milestone list holds values, not maps.
  const auto milestone = [](const char* stage, int64_t elapsed) {
    return ui::Value(ui::ValueMap{{"stage", stage}, {"elapsedMs", elapsed}});
  };
  // The report goes through the same parser as a native one, so it is written with string keys and
  // a mistyped key is no compile error. The total of 15230 ms equals the last milestone's, and
  // IPv6 is left unbound while IPv4 is bound, so the two families differ in the report.
  return ConnectionDiagnostics::FromNative(ui::ValueMap{
      {"schemaVersion", 1},
      {"id", "3f9a1c0e7b42"},
      {"versionName", "1.4.2"},
      {"versionCode", 10402},
      {"startedAtUtc", "2025-01-04T14:12:58.412Z"},
      {"profileHash", "9c1e44a0b7d3"},
      {"generation", 7},
      {"endpointCount", 2},
      {"endpoints",
       ui::ValueList{ui::Value("203.0.113.7:51820"), ui::Value("[2001:db8::7]:51820")}},
      {"networkKind", "wifi"},
      {"networkValidated", true},
      {"ipv4", ui::ValueMap{{"available", true}, {"protected", true}, {"bound", true}}},
      {"ipv6", ui::ValueMap{{"available", true}, {"protected", true}, {"bound", false}}},
      {"stage", "handshake"},
      {"reasonCode", "handshake_timeout"},
      {"elapsedMs", 15230},
      {"handshakeObserved", false},
      {"milestones",
       ui::ValueList{milestone("prepare", 4), milestone("runtime", 18), milestone("channel", 41),
                     milestone("native_start", 212), milestone("socket_protect", 230),
                     milestone("socket_bind", 236), milestone("handshake", 15230)}}});
}

// HomeStates() fills many of these by position, so the field order is part of the contract:
// "removing" passes four false values and then true to reach the fifth flag. A field inserted
// among the flags would silently shift such entries.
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
  // The subscription group as the service describes it: no servers yet, or a session status
  // and end other than an active one's.
  bool serverless = false;
  // This status and the end below it go into the subscription group's session only. The renewal
  // notice is driven by the separate expiry above, so either can be varied without the other.
  std::string session_status = "active";
  Instant session_expires = kNow + std::chrono::hours(24 * 12);
};

// RegisterHomeStates() picks entries by index: 0 is "disconnected", 2 is "connected" and 5 is
// "error". New states belong after those, or the indexes have to move with them.
std::vector<HomeState> HomeStates() {
  // Built apart from the list because the diagnostics are added after Stage() returns; the
  // "error-details" state opens its sheet from this same entry.
  VpnConnectionSnapshot failed =
      Stage(VpnConnectionStage::kError, "Сервер не ответил на рукопожатие. Повторите подключение.");
  failed.diagnostics = AttemptDiagnostics();
  // Later entries name their fields where positions would be hard to count. In "preparing-servers"
  // the third flag is true, so the page has no locations and no groups, only the progress text.
  // The renewal pair lies on both sides of kNow: 5 hours ahead and 30 hours behind.
  return {
      {"disconnected", Stage(VpnConnectionStage::kDisconnected, "Отключено")},
      {"preparing", Stage(VpnConnectionStage::kPreparing, "Готовим защищенный канал"), false,
       false},
      {"connected", Stage(VpnConnectionStage::kConnected, "Подключено")},
      {"ready", Stage(VpnConnectionStage::kReady, "Проверяем туннель")},
      {"disconnecting", Stage(VpnConnectionStage::kDisconnecting, "Отключаем защищенный маршрут")},
      {"error", failed},
      {"pinging", Stage(VpnConnectionStage::kDisconnected, "Отключено"), true},
      // The refresh button's run, after a tap on «Обновить».
      {.name = "refreshing",
       .snapshot = Stage(VpnConnectionStage::kDisconnected, "Отключено"),
       .refreshing = true},
      {"empty", VpnConnectionSnapshot::Failed("Нет активных серверов"), false, false, true},
      {"collapsed", Stage(VpnConnectionStage::kConnected, "Подключено"), false, false, false, true},
      {"removing", Stage(VpnConnectionStage::kDisconnected, "Отключено"), false, false, false,
       false, true},
      {"preparing-servers", Stage(VpnConnectionStage::kDisconnected, "Отключено"), false, false,
       true, false, false, "Готовим серверы подписки…"},
      {"renewal-expiring", Stage(VpnConnectionStage::kDisconnected, "Отключено"), false, false,
       false, false, false, std::nullopt, kNow + std::chrono::hours(5)},
      {"renewal-expired", Stage(VpnConnectionStage::kConnected, "Подключено"), false, false, false,
       false, false, std::nullopt, kNow - std::chrono::hours(30)},
      {.name = "group-without-servers",
       .snapshot = Stage(VpnConnectionStage::kDisconnected, "Отключено"),
       .serverless = true},
      {.name = "group-expired",
       .snapshot = Stage(VpnConnectionStage::kDisconnected, "Отключено"),
       .session_status = "expired",
       .session_expires = kNow - std::chrono::hours(50)},
      // Any status but exactly "active" shows the end as a term, not as a subscription in force.
      {.name = "group-until",
       .snapshot = Stage(VpnConnectionStage::kDisconnected, "Отключено"),
       .session_status = " Active ",
       .session_expires = kNow + std::chrono::hours(24 * 40)},
  };
}

// The subscription with five locations (or none yet) and one imported configuration, as the
// screen groups them.
std::vector<LocationSubscriptionGroup> Groups(const HomeState& state,
                                              const std::vector<LocationModel>& locations) {
  // Must come first: the code below takes the last element and the range before it, which an empty
  // list does not have.
  if (locations.empty()) return {};
  Awg2DeviceSession session{.device_token = "token",
                            .device_id = "device-1",
                            .subscription_id = "sub-1",
                            .status = state.session_status,
                            .expires_at = state.session_expires};
  // Of the six rows the first five go to the subscription and "us" to the manual group. A
  // serverless state keeps the subscription with an empty list instead of dropping it. HomePage
  // repeats both ids to mark a group as collapsed or being removed, so they have to change
  // together.
  return {{.id = "awg2:sub-1",
           .title = "Lumitrove",
           .locations = state.serverless
                            ? std::vector<LocationModel>{}
                            : std::vector<LocationModel>(locations.begin(), locations.end() - 1),
           .session = session,
           .is_subscription = true,
           .removable = true},
          {.id = "manual:home",
           .title = "Домашний сервер",
           .locations = {locations.back()},
           .session = std::nullopt,
           .is_subscription = false,
           .removable = true}};
}

// The home tab as the window shows it, above the shell's bottom navigation.
WidgetRef InShell(AppAccentTheme theme, WidgetRef home) {
  // A fixed signed-in user, the same for the static pages and the live ones, since both are put
  // into the shell here.
  AppSession session;
  session.email = "anna.petrova@example.org";
  session.display_name = "Анна Петрова";
  return LumitroveShell{.session = session,
                        .accent_theme = theme,
                        .library_revision = 1,
                        .messenger = &QuietMessenger(),
                        .home = std::move(home)};
}

// Draws the layout straight from a state, with no HomeScreen and no native side behind it. That
// lets a passing stage such as "preparing" be held still for the picture.
WidgetRef HomePage(const HomeState& state) {
  // The empty flag acts here first: with no locations, Groups() returns nothing either, so the two
  // cannot disagree.
  const std::vector<LocationModel> locations =
      state.empty ? std::vector<LocationModel>{} : Locations();
  // The shown location and the selected id follow the same three cases and must stay in step. An
  // empty state gets the placeholder and no selection; a serverless one gets the last row, "us",
  // as the subscription lists nothing; the others get index 1, "fi". The empty case is tested
  // first because indexing would fail on an empty list. Removal is switched off during a ping run
  // or another removal.
  return HomeLayout{
      .shown_location = state.empty        ? LocationModel::Placeholder()
                        : state.serverless ? locations.back()
                                           : locations[1],
      .snapshot = state.snapshot,
      .can_interrupt = true,
      .refreshing = state.refreshing,
      .pinging = state.pinging,
      .ping_enabled = !IsBusyStage(state.snapshot.stage),
      .groups = Groups(state, locations),
      .collapsed_groups =
          state.collapsed ? std::set<std::string>{"awg2:sub-1"} : std::set<std::string>{},
      .selected_profile_id = state.empty        ? std::nullopt
                             : state.serverless ? std::optional(locations.back().profile_id)
                                                : std::optional(locations[1].profile_id),
      .removing_group_id =
          state.removing ? std::optional<std::string>("manual:home") : std::nullopt,
      .can_remove_groups = !state.pinging && !state.removing,
      .now = kNow,
      .progress_message = state.progress,
      .renewal_notice =
          state.expires
              ? SubscriptionNoticePresentation::ForSession(
                    SubscriptionSessionView{.status = "active", .expires_at = *state.expires}, kNow)
              : std::nullopt,
      // With handlers, as the screen gives them, the buttons show their enabled look.
      .on_toggle_protection = [] {},
      .on_refresh_servers = [] {},
      .on_ping = [] {},
      .on_remove_group = [](LocationSubscriptionGroup) {},
      .on_open_account = [] {}};
}

// Puts the sheet at the bottom of a bare background with a scripted clipboard: the first copy gets
// the first answer, the second copy the second, and so on.
WidgetRef Sheet(std::optional<ConnectionDiagnostics> diagnostics, std::vector<bool> answers) {
  // The counter is shared through a pointer because the callback captures by value: copies of it
  // must advance one position. Each call of Sheet() makes a new one, so every build starts from
  // the first answer.
  auto next = std::make_shared<std::size_t>(0);
  return CyberBackground{.child = ui::Align{.alignment = ui::Alignment::BottomCenter(),
                                            .child = ConnectionDiagnosticsSheet{
                                                .diagnostics = std::move(diagnostics),
                                                .copy_text = [answers, next](std::string) {
                                                  // The bounds check comes before the read, so a copy
                                                  // past the script's end reports failure. With {true,
                                                  // false} the first copy succeeds, the second fails,
                                                  // and a third would fail too.
                                                  const bool ok =
                                                      *next < answers.size() && answers[*next];
                                                  ++*next;
                                                  // The future is already complete, so the sheet waits
                                                  // for no outside work before it shows the result.
                                                  return ui::MakeReadyFuture(ok);
                                                }}}};
}

// What the live screen's native side does: answer as a working one, fail every fetch of the
// locations, or never identify the network.
enum class Side { kWorking, kFetchFails, kNetworkUnknown };

// The enum value is the index into the array, so a new Side needs a new element as well. The sides
// are shared by every theme and state: a change a drive makes to one would be seen by the states
// drawn later.
testing::ScriptedHomeSide* NativeSide(Side kind) {
  // Allocated once and kept until the process ends, so the raw pointer given to a HomeScreen stays
  // valid however long the screen lives.
  static testing::ScriptedHomeSide* const kSides[3] = {new testing::ScriptedHomeSide(),
                                                       new testing::ScriptedHomeSide(),
                                                       new testing::ScriptedHomeSide()};
  // Runs on the first call alone. Without the static guard each further LiveHome() would append
  // the same six locations again.
  static const bool kFilled = [] {
    for (testing::ScriptedHomeSide* side : kSides) {
      for (const LocationModel& location : Locations()) {
        // Works on a copy to reset the probe state, so that the live screen starts with no row
        // marked reachable, unreachable or being checked, unlike the static pages.
        LocationModel listed = location;
        listed.probe_state = PingProbeState::kUnknown;
        side->catalogue.push_back(listed);
      }
    }
    // Only the fetch fails. The catalogue is still filled, because LiveHome() reads it to build
    // the stored profiles.
    kSides[static_cast<int>(Side::kFetchFails)]->on_fetch = [] {
      return ui::MakeFailedFuture<std::vector<LocationModel>>(
          std::make_exception_ptr(std::runtime_error("the broker is not running")));
    };
    // The transport is still Wi-Fi; only the first value sets this side apart, and
    // "notice-network" depends on it.
    kSides[static_cast<int>(Side::kNetworkUnknown)]->context = {"unknown",
                                                                NetworkTransportKind::kWifi};
    return true;
  }();
  (void)kFilled;
  return kSides[static_cast<int>(kind)];
}

// What one live state changes. The defaults give the working side and no callbacks of its own,
// which is what LiveHome(theme) uses.
struct Live {
  Side side = Side::kWorking;
  HomeCallbacks callbacks{};
};

// The screen itself on a scripted native side, for the states only its own flow reaches.
WidgetRef LiveHome(AppAccentTheme theme, Live live = {}) {
  // Runs the real HomeScreen, so its menus, dialogs, retries and notices come from its own code
  // and have to be reached by a drive.
  testing::ScriptedHomeSide* native = NativeSide(live.side);
  ClientLibrary library;
  // The stored profiles are made from the native side's own catalogue, so both use the same ids
  // and titles.
  for (const LocationModel& location : native->catalogue) {
    AwgClientProfile profile = testing::Profile(location.profile_id);
    profile.name = location.title;
    // Makes "us" the one profile outside the subscription. The drives rely on that when they look
    // for the group "manual:us", while the static pages call their manual group "manual:home".
    profile.source =
        location.profile_id == "us" ? AwgProfileSource::kManual : AwgProfileSource::kSubscription;
    library.profiles.push_back(profile);
  }
  // The "notice-selection" state taps "de", which is a real change of selection only because
  // another row is selected here.
  library.selected_profile_id = "fi";
  library.awg2_session = ActiveSession();
  WidgetRef home = HomeScreen{
      .native = native, .library_revision = 1, .callbacks = live.callbacks, .on_open_account = [] {
      }};
  // The library is moved in last, once its profiles, selection and session are complete.
  return ThemedPage(theme, InShell(theme, home), {.library = RegistryOf(std::move(library))});
}

// Opens the menu of the manual group "us" and asks for its removal.
void OpenRemovalDialog(ui::testing::WidgetTester& tester) {
  // Every tap needs its target on screen, so time is advanced before each one: first for the
  // groups to appear, then for the menu to open. The last pump lets the dialog come in. Nothing is
  // confirmed here; "notice-removal" goes on from this point.
  tester.Pump(std::chrono::milliseconds(300));
  tester.Tap(ui::testing::ByKey(std::string(kGroupMenuKeyPrefix) + "manual:us"));
  tester.Pump(std::chrono::milliseconds(300));
  tester.Tap(ui::testing::ByKey(kGroupRemoveItemKey));
  tester.Pump(std::chrono::milliseconds(400));
}

// Adds each state once per accent theme. The build and drive lambdas capture copies, so they do
// not depend on the loop's variables being alive when they run.
bool RegisterHomeStates() {
  static constexpr ui::Size kHome{420, 1000};
  static constexpr ui::Size kSheet{420, 760};
  // Parsed once and copied into the sheet states of every theme.
  const std::optional<ConnectionDiagnostics> diagnostics = AttemptDiagnostics();
  for (AppAccentTheme theme : AllAccentThemes()) {
    for (const HomeState& state : HomeStates()) {
      // Spinners turn in these: the preparing stage, and the buttons of a ping run.
      const bool animates = state.pinging || state.refreshing || state.removing ||
                            state.progress.has_value() ||
                            state.snapshot.stage == VpnConnectionStage::kPreparing ||
                            (AccentSpecOf(theme).material &&
                             state.snapshot.stage == VpnConnectionStage::kDisconnecting);
      // The flag also covers "disconnecting", but only in themes whose accent has a material.
      // "connected" and "ready" set none of the conditions and count as still in every theme.
      AddThemedState(
          "home", theme,
          {.name = state.name,
           .build = [theme, state] { return ThemedPage(theme, InShell(theme, HomePage(state))); },
           .size = kHome,
           .animates = animates});
    }
    // The window at its least width (the desktop host's minimum), in the stage whose route
    // texts are the longest.
    const HomeState connected = HomeStates()[2];
    // Takes entry 2 of HomeStates(). Only the width is special, 20 less than kHome's 420; the
    // height is the page window's.
    AddThemedState(
        "home", theme,
        {.name = "connected-min-width",
         .build = [theme,
                   connected] { return ThemedPage(theme, InShell(theme, HomePage(connected))); },
         .size = {400, kPageWindow.height}});
    // The power control reached with Tab alone: the ring the keyboard's focus draws.
    const HomeState off = HomeStates()[0];
    // Entry 0 is the disconnected page, so the focus ring is seen on the control at rest.
    AddThemedState(
        "home", theme,
        {.name = "power-focused",
         .build = [theme, off] { return ThemedPage(theme, InShell(theme, HomePage(off))); },
         .size = kHome,
         .drive =
             [](ui::testing::WidgetTester& tester) {
               // The key sits on an outer widget while the focus belongs to the Pressable inside
               // it, so the search goes one step down from the key.
               const auto power = ui::testing::Descendant(ui::testing::ByKey(kPowerControlKey),
                                                          ui::testing::ByType<ui::Pressable>());
               // A limit in place of an endless loop. Focus is checked before each press and not
               // after the last, so the control has to be reached within 39 presses.
               for (int presses = 0; presses < 40; ++presses) {
                 if (tester.StateOf<ui::PressableState>(power).focus().has_focus()) return;
                 tester.SendKey(ui::keys::kTab);
                 // Lets the move of focus take effect before the next check reads it.
                 tester.Pump();
               }
               // Stops the state with an error, as a picture without the ring would otherwise pass
               // for the focused one.
               throw std::runtime_error("Tab never reached the power control");
             }});
    // The error stage with its details sheet opened from the hero, as the screen shows it.
    const HomeState error = HomeStates()[5];
    // Entry 5 carries the diagnostics that HomeStates() attached, which gives the opened sheet its
    // report.
    AddThemedState(
        "home", theme,
        {.name = "error-details",
         .build = [theme, error] { return ThemedPage(theme, InShell(theme, HomePage(error))); },
         .size = kHome,
         .drive =
             [](ui::testing::WidgetTester& tester) {
               // HomePage sets no handler for this button, so the sheet is opened by the layout
               // itself; the pump then gives it time to slide in.
               tester.Tap(ui::testing::ByKey(kConnectionErrorDetailsKey));
               tester.Pump(std::chrono::milliseconds(400));
             }});
    // A group's removal asks first.
    AddThemedState("home", theme,
                   {.name = "removal-dialog",
                    .build = [theme] { return LiveHome(theme); },
                    .size = kHome,
                    .drive = OpenRemovalDialog,
                    // Its status polling never lets the screen settle.
                    .animates = true});
    // The subscription group's menu open, and the question its removal asks.
    for (const bool asks : {false, true}) {
      // One drive serves both pictures: they share the path up to the open menu, and only the
      // second goes on to the removal item.
      AddThemedState(
          "home", theme,
          {.name = asks ? "subscription-removal-dialog" : "group-menu",
           .build = [theme] { return LiveHome(theme); },
           .size = kHome,
           .drive =
               [asks](ui::testing::WidgetTester& tester) {
                 tester.Pump(std::chrono::milliseconds(300));
                 tester.Tap(ui::testing::ByKey(std::string(kGroupMenuKeyPrefix) + "awg2:sub-1"));
                 tester.Pump(std::chrono::milliseconds(300));
                 // Leaves the menu open for "group-menu".
                 if (!asks) return;
                 tester.Tap(ui::testing::ByKey(kGroupRemoveItemKey));
                 tester.Pump(std::chrono::milliseconds(400));
               },
           .animates = true});
    }
    // The home tab in the shell in the window's size, at rest and scrolled to its end.
    for (const bool end : {false, true}) {
      // Uses the live screen in the page window, 460 by 900, instead of the taller kHome, so that
      // the list has an end to scroll to.
      AddThemedState("home", theme,
                     {.name = end ? "shell-home-end" : "shell-home",
                      .build = [theme] { return LiveHome(theme); },
                      .size = kPageWindow,
                      .drive =
                          [end](ui::testing::WidgetTester& tester) {
                            tester.Pump(std::chrono::milliseconds(300));
                            if (!end) return;
                            // A wheel over the middle of the list, as far as it goes.
                            ui::PointerEvent wheel;
                            wheel.type = ui::PointerEvent::Type::kScroll;
                            // The middle of the window, 230 by 450, so the event lands on the list
                            // and not on the bottom navigation.
                            wheel.position = {kPageWindow.width / 2, kPageWindow.height / 2};
                            // Far more than the window's height of 900, so the list's own limit
                            // decides where it stops and the state need not know the content's
                            // length.
                            wheel.scroll_delta = {0, 4000};
                            tester.host().DispatchPointer(wheel);
                            // The scroll has to be applied and drawn before the picture is taken.
                            tester.Pump(std::chrono::milliseconds(300));
                          },
                      .animates = true});
    }
    // The servers could not be listed: the first load and its two retries, 2 s and 4 s apart.
    AddThemedState("home", theme,
                   {.name = "servers-failed",
                    .build = [theme] { return LiveHome(theme, {.side = Side::kFetchFails}); },
                    .size = kHome,
                    .drive =
                        [](ui::testing::WidgetTester& tester) {
                          // Each wait has its own pump, because the 4 s one can begin only after
                          // the retry at 2 s has failed. The short pump at the end lets the
                          // failure message appear.
                          tester.Pump(std::chrono::seconds(2));
                          tester.Pump(std::chrono::seconds(4));
                          tester.Pump(std::chrono::milliseconds(300));
                        },
                    .animates = true});
    // The home screen's notices, in the window's snack bar.
    const auto fail = [](std::string) {
      // Ignores the id it is given and fails at once. One lambda fits both callbacks, as each
      // takes a string and returns a future without a value.
      return ui::MakeFailedFuture<void>(std::make_exception_ptr(std::runtime_error("not saved")));
    };
    // Each has one failing callback and leaves the rest at their defaults, so the notice shown can
    // come only from that failure.
    Live selection_fails, removal_fails;
    selection_fails.callbacks.on_select_profile = fail;
    removal_fails.callbacks.on_remove_collection = fail;
    struct NoticeState {
      const char* name;
      Live live;
      // A std::function, so that lambdas of different types fit in one table.
      std::function<void(ui::testing::WidgetTester&)> drive;
    };
    const NoticeState notices[] = {
        {"notice-network",
         {.side = Side::kNetworkUnknown},
         [](ui::testing::WidgetTester& tester) {
           tester.Pump(std::chrono::milliseconds(300));
           // Starts a ping on the side whose network is unknown. The 2 s after it leave time for
           // the run to end in the notice.
           tester.Tap(ui::testing::ByKey(kPingButtonKey));
           tester.Pump(std::chrono::seconds(2));
         }},
        {"notice-selection", selection_fails,
         [](ui::testing::WidgetTester& tester) {
           tester.Pump(std::chrono::milliseconds(300));
           // Picks a row other than the selected "fi"; the failing callback then answers the
           // choice.
           tester.Tap(ui::testing::ByKey(std::string(kGroupRowKeyPrefix) + "de"));
           tester.Pump(std::chrono::milliseconds(300));
         }},
        {"notice-removal", removal_fails,
         [](ui::testing::WidgetTester& tester) {
           // Reuses the dialog's path, waits a further 600 ms so that the confirm button can be
           // tapped, and confirms. The callback fails and the last pump shows the notice.
           OpenRemovalDialog(tester);
           tester.Pump(std::chrono::milliseconds(600));
           tester.Tap(ui::testing::ByKey(kRemovalConfirmKey));
           tester.Pump(std::chrono::milliseconds(400));
         }},
    };
    // The live settings and the drive are copied out of the table, which is gone at the end of
    // this theme's turn.
    for (const NoticeState& notice : notices) {
      AddThemedState("home", theme,
                     {.name = notice.name,
                      .build = [theme, live = notice.live] { return LiveHome(theme, live); },
                      .size = kHome,
                      .drive = notice.drive,
                      .animates = true});
    }
    // The answers serve two purposes: what each copy reports and, by their number, how many times
    // the drive taps the button.
    struct SheetState {
      const char* name;
      std::optional<ConnectionDiagnostics> diagnostics;
      std::vector<bool> answers;
    };
    // The first two are drawn untouched, with a report and without one. "sheet-copied" taps once.
    // "sheet-copy-failed" taps twice, so the failure is shown after an earlier success.
    for (const SheetState& sheet : {SheetState{"sheet-report", diagnostics, {}},
                                    SheetState{"sheet-not-saved", std::nullopt, {}},
                                    SheetState{"sheet-copied", diagnostics, {true}},
                                    SheetState{"sheet-copy-failed", diagnostics, {true, false}}}) {
      // Taken from the script itself, so the drive never taps past the last answer.
      const std::size_t copies = sheet.answers.size();
      AddThemedState(
          "home", theme,
          {.name = sheet.name,
           .build = [theme,
                     sheet] { return ThemedPage(theme, Sheet(sheet.diagnostics, sheet.answers)); },
           .size = kSheet,
           .drive =
               [copies](ui::testing::WidgetTester& tester) {
                 for (std::size_t i = 0; i < copies; ++i) {
                   tester.Tap(ui::testing::ByKey(kDiagnosticsCopyKey));
                   // Draws after each tap, so the first copy's result is handled before the second
                   // tap.
                   tester.Pump();
                 }
               }});
    }
  }
  // The value carries nothing; it only lets the call initialise the constant below.
  return true;
}

// Registration runs while the program's statics are initialised, before main. It has to stay below
// kNow, which the states use: within a file, statics are initialised from top to bottom.
[[maybe_unused]] const bool kHomeStatesRegistered = RegisterHomeStates();

}  // namespace
}  // namespace lumitrove::app
