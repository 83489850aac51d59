// The shell's screen states for the rendering tool: the profile tab, the settings page and the
// site-exceptions screen (loaded with a list, failed, and in a build without them), in every
// accent theme, under screens/other/<theme>/.
#include <memory>
#include <string>
#include <utility>

#include "app/core/client_runtime_registry.h"
#include "app/core/site_routing_gateway.h"
#include "app/design/navigation_controls.h"
#include "app/screens/client_runtime_scope.h"
#include "app/screens/settings_screen.h"
#include "app/screens/shell_screen.h"
#include "app/screens/site_routing_screen.h"
#include "app/screens/state_assets.h"
#include "app/screens/testing/locations.h"
#include "rpc/wire_names.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/testing/screen_registry.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;
using ui::testing::WidgetTester;

// A broker whose site-routing channel answers as the state needs; its answers are delivered
// when the state is driven.
struct Broker {
  // The members are built from top to bottom, and each takes something from the one above: the
  // pair posts through the loop, and the channel sits on the pair's host side. Their order here
  // must stay as it is.
  ui::testing::ManualLoop loop;
  ui::testing::MessengerPair pair{loop.post()};
  ui::testing::ScriptedChannel routing{pair.host(), rpc::kSiteRoutingChannel};
};

// The values 0 to 2 index the array of three brokers in BrokerFor, so a new enumerator needs a
// larger array and a case in the switch there.
enum class Routing { kListed, failed, unsupported };

Broker& BrokerFor(Routing routing) {
  // One broker for each answer, shared by all the themes. They are static because the builders
  // pass plain pointers to their messengers into the screens, which must not outlive them.
  static Broker brokers[3];
  Broker& b = brokers[static_cast<int>(routing)];
  ui::ValueList domains{ui::Value("example.com"), ui::Value("xn--e1afmkfd.xn--p1ai")};
  switch (routing) {
    case Routing::kListed:
      b.routing.Reply("getSettings", ui::ValueMap{{"enabled", true},
                                                  {"bypassRussianDomains", true},
                                                  {"excludedDomains", domains},
                                                  {"isSupported", true},
                                                  {"vpnActive", true}});
      break;
    case Routing::failed:
      // The code contains neither "busy" nor "unsupported", so the controller falls back to its
      // general text for a failed load.
      b.routing.Fail("getSettings", "site_routing_failed", "");
      break;
    case Routing::unsupported:
      // An unsupported build is a successful reply with isSupported false, not an error.
      b.routing.Reply("getSettings", ui::ValueMap{{"enabled", false},
                                                  {"bypassRussianDomains", true},
                                                  {"excludedDomains", ui::ValueList{}},
                                                  {"isSupported", false}});
      break;
  }
  return b;
}

void Deliver(Broker& broker, WidgetTester& tester) {
  // Running the loop hands over the answers, and the pump lets the screen react, which may queue
  // more work for the next round. Six rounds move the time on by 300 ms.
  for (int i = 0; i < 6; ++i) {
    broker.loop.RunAll();
    tester.Pump(std::chrono::milliseconds(50));
  }
}

// The library of a user with an active subscription of six servers and no end date.
std::shared_ptr<const ClientRuntimeRegistry> SubscribedLibrary() {
  ClientLibrary library;
  for (const char* id : {"de", "fi", "nl", "se", "us", "jp"}) {
    library.profiles.push_back(testing::Profile(id));
  }
  library.awg2Session = Awg2DeviceSession{.deviceToken = "token",
                                          .deviceId = "device-1",
                                          .subscriptionId = "sub-1",
                                          .status = "active"};
  auto registry = std::make_shared<ClientRuntimeRegistry>();
  registry->SetLibrary(std::move(library));
  return registry;
}

// A state without a drive function is shown as it was first built.
void Register(AppAccentTheme theme, const std::string& name, std::function<WidgetRef()> build,
              std::function<void(WidgetTester&)> drive = {}, bool animates = false) {
  AddThemedState("other", theme,
                 {.name = name,
                  .build = std::move(build),
                  .size = kPageWindow,
                  .drive = std::move(drive),
                  .animates = animates});
}

// Adds five states for each theme: the profile tab, the settings page and three site-routing
// screens. The result carries no information; it only lets a constant be initialised by the call.
bool RegisterShellStates() {
  for (AppAccentTheme theme : AllAccentThemes()) {
    Register(
        theme, "shell-profile",
        [theme] {
          AppSession session;
          session.email = "anna.petrova@example.org";
          session.displayName = "Анна Петрова";
          return ThemedPage(theme,
                            LumitroveShell{.session = session,
                                           .accentTheme = theme,
                                           .messenger = &BrokerFor(Routing::kListed).pair.app(),
                                           .home = ui::SizedBox{}},
                            {.library = SubscribedLibrary()});
        },
        [](WidgetTester& tester) {
          // The search is limited to the bottom navigation, so the same word elsewhere on the page
          // can't be tapped by mistake.
          tester.Tap(ui::testing::Descendant(ui::testing::ByType<BottomNav>(),
                                             ui::testing::ByText("Профиль")));
          tester.Pump();
        },
        // The profile tab reads the traffic every two seconds for as long as it is open.
        /*animates=*/true);
    // Nothing runs the broker's loop for this state, so the page appears without any answer
    // delivered by Deliver.
    Register(theme, "settings", [theme] {
      return ThemedPage(
          theme, ProfileSettingsScreen{.accentTheme = theme,
                                       .messenger = &BrokerFor(Routing::kListed).pair.app()});
    });
    for (const auto& [name, routing] :
         {std::pair{"site-routing-listed", Routing::kListed},
          std::pair{"site-routing-failed", Routing::failed},
          std::pair{"site-routing-unsupported", Routing::unsupported}}) {
      // The name `routing` refers into a list that is gone after the loop, so the lambdas below
      // capture a copy.
      const Routing r = routing;
      Register(
          theme, name,
          [theme, r] {
            return ThemedPage(theme, SiteRoutingScreen{.messenger = &BrokerFor(r).pair.app()});
          },
          [r](WidgetTester& tester) { Deliver(BrokerFor(r), tester); });
    }
  }
  return true;
}

// Initialising this constant is what registers the states. That happens during static
// initialisation, so whatever RegisterShellStates calls must already work before main.
[[maybe_unused]] const bool kShellStatesRegistered = RegisterShellStates();

}  // namespace
}  // namespace lumitrove::app
