// The profile tab as the user opens it from the shell's navigation, with the update controller
// the application always gives it: without a subscription, with a subscription that ends in a
// few days, with the current session's traffic, and with an update on offer (the banner above
// the navigation and the card's note), in every accent theme under
// screens/other/<theme>/profile-<what>.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/navigation_controls.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/state_assets.h"
#include "app/screens/testing/update_rig.h"
#include "app/screens/update/update_card.h"
#include "rpc/wire_names.h"
#include "ui/async/testing/virtual_scheduler.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;
using ui::testing::WidgetTester;

// The tunnel side: its status read answers with the counters of the session, delivered when the
// state is driven.
struct TunnelSide {
  ui::testing::ManualLoop loop;
  ui::testing::MessengerPair pair{loop.Poster()};
  ui::testing::ScriptedChannel vpn{pair.host(), rpc::kVpnChannel};
};

TunnelSide& TunnelSideFor(bool connected) {
  static TunnelSide sides[2];
  TunnelSide& b = sides[connected ? 1 : 0];
  // 700 МБ received and 50 МБ sent in a session under way.
  b.vpn.Reply(rpc::kStatusMethod, connected
                                      ? ui::ValueMap{{rpc::kStatusStageKey, "connected"},
                                                     {rpc::kStatusDetailKey, "Подключено"},
                                                     {rpc::kStatusRxBytesKey, int64_t{700} << 20},
                                                     {rpc::kStatusTxBytesKey, int64_t{50} << 20}}
                                      : ui::ValueMap{{rpc::kStatusStageKey, "disconnected"},
                                                     {rpc::kStatusDetailKey, "Отключено"},
                                                     {rpc::kStatusRxBytesKey, 0},
                                                     {rpc::kStatusTxBytesKey, 0}});
  return b;
}

enum class Subscription { kNone, kOpenEnded, kEnding };

// Imported configurations, and with a subscription its six servers and its session.
std::shared_ptr<const ClientRuntimeRegistry> LibraryWith(Subscription subscription) {
  ClientLibrary library;
  if (subscription == Subscription::kNone) {
    library.profiles = {testing::Profile("home"), testing::Profile("office")};
  } else {
    for (const char* id : {"de", "fi", "nl", "se", "us", "jp"}) {
      library.profiles.push_back(testing::Profile(id));
    }
    library.awg2_session = ActiveSession();
    if (subscription == Subscription::kEnding) {
      // The states are drawn on the tester's clock, which starts at a fixed instant: the end is
      // 12 days, 5 hours and 30 minutes after it, with half a minute for the frames drawn.
      library.awg2_session->expires_at = std::chrono::floor<std::chrono::microseconds>(
                                             ui::testing::VirtualScheduler::kDefaultWallStart) +
                                         std::chrono::days(12) + 5h + 30min + 30s;
    }
  }
  return RegistryOf(std::move(library));
}

struct ProfileState {
  const char* name;
  Subscription subscription;
  bool connected = false;
  // The update feed offers a newer version; otherwise the installed one is the latest.
  bool update = false;
};

void OpenProfileTab(TunnelSide& side, WidgetTester& tester) {
  tester.Tap(
      ui::testing::Descendant(ui::testing::ByType<BottomNav>(), ui::testing::ByText("Профиль")));
  for (int i = 0; i < 6; ++i) {
    side.loop.RunAll();
    tester.Pump(50ms);
  }
}

bool RegisterProfileStates() {
  const std::vector<ProfileState> states = {
      {"profile-no-subscription", Subscription::kNone},
      {"profile-subscription-ending", Subscription::kEnding},
      {"profile-traffic", Subscription::kOpenEnded, /*connected=*/true},
      {"profile-update-available", Subscription::kOpenEnded, false, /*update=*/true},
  };
  for (AppAccentTheme theme : AllAccentThemes()) {
    for (const ProfileState& state : states) {
      AddThemedState(
          "other", theme,
          {.name = state.name,
           .build =
               [theme, state] {
                 AppSession session;
                 session.email = "anna.petrova@example.org";
                 session.display_name = "Анна Петрова";
                 ui::BinaryMessenger* messenger = &TunnelSideFor(state.connected).pair.app();
                 return ThemedPage(
                     theme,
                     testing::UpdateStagePreview{
                         .stage = AppUpdateStage::kAvailable,
                         .options = {.latest = !state.update},
                         .builder =
                             [theme, session, messenger](AppUpdateController* controller) {
                               // The banner stands above the shell's navigation.
                               const BottomNavPlacement bar = BottomNavPlacementFor(theme);
                               return WidgetRef(GlobalAppUpdateHost{
                                   .controller = controller,
                                   .child = LumitroveShell{.session = session,
                                                           .accent_theme = theme,
                                                           .update_controller = controller,
                                                           .messenger = messenger,
                                                           .home = ui::SizedBox{}},
                                   .bottom_inset = bar.height,
                                   .bottom_lift = bar.lift});
                             }},
                     {.library = LibraryWith(state.subscription)});
               },
           .size = kPageWindow,
           .drive = [connected = state.connected](
                        WidgetTester& tester) { OpenProfileTab(TunnelSideFor(connected), tester); },
           // The tab reads the traffic every two seconds and the update controller keeps its
           // check timer, so the page never settles.
           .animates = true});
    }
  }
  return true;
}

[[maybe_unused]] const bool kProfileStatesRegistered = RegisterProfileStates();

}  // namespace
}  // namespace lumitrove::app
