// The site-exceptions screen as the user meets it, in every accent theme, under
// screens/other/<theme>/site-routing-<state>: reached through taps and typing against a broker
// whose answers are scripted, or withheld so that the screen stays waiting.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/screens/shell/settings_screen.h"
#include "app/screens/site_routing/site_routing_screen.h"
#include "app/screens/testing/state_assets.h"
#include "rpc/wire_names.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/input/input.h"
#include "ui/toolkit/testing/screen_registry.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::WidgetTester;

// A broker whose site-routing channel answers as the state scripts it. Its answers are delivered
// when the state is driven; a withheld call keeps its responder, since a dropped one would answer
// that nobody handled it.
struct Broker {
  ui::testing::ManualLoop loop;
  ui::testing::MessengerPair pair{loop.Poster()};
  ui::testing::ScriptedChannel routing{pair.host(), rpc::kSiteRoutingChannel};
  std::vector<ui::MethodResponder> withheld;

  void Withhold(const std::string& method) {
    routing.On(method, [this](const ui::Value&, ui::MethodResponder responder) {
      withheld.push_back(std::move(responder));
    });
  }

  // Runs the queued answers and the coroutines they resume.
  void Deliver(WidgetTester& tester) {
    for (int i = 0; i < 6; ++i) {
      loop.RunAll();
      tester.Pump(std::chrono::milliseconds(50));
    }
  }
};

// A broker for each drawing, never destroyed, so that the calls it withholds stay unanswered
// after the drawing's tree has gone.
Broker& NewBroker() {
  static auto* const kBrokers = new std::deque<Broker>();
  return kBrokers->emplace_back();
}

// The settings as the broker stores them.
struct Stored {
  bool enabled = true;
  bool bypass_russian_domains = true;
  std::vector<std::string> domains = {"example.com", "xn--e1afmkfd.xn--p1ai"};
  bool is_supported = true;
  bool vpn_active = true;
  std::optional<bool> lockdown_enabled{};
};

ui::Value SettingsReply(const Stored& stored) {
  ui::ValueList domains;
  for (const std::string& domain : stored.domains) domains.push_back(ui::Value(domain));
  ui::ValueMap reply{{"enabled", stored.enabled},
                     {"bypassRussianDomains", stored.bypass_russian_domains},
                     {"excludedDomains", std::move(domains)},
                     {"isSupported", stored.is_supported},
                     {"vpnActive", stored.vpn_active}};
  if (stored.lockdown_enabled) reply.push_back({"lockdownEnabled", *stored.lockdown_enabled});
  return reply;
}

std::function<void(Broker&)> Loads(Stored stored) {
  return [stored](Broker& b) { b.routing.Reply("getSettings", SettingsReply(stored)); };
}

// Loads the usual settings and answers a save of the Russian-sites switch turned off.
std::function<void(Broker&)> Saves(bool reconnecting) {
  return [reconnecting](Broker& b) {
    b.routing.Reply("getSettings", SettingsReply({}));
    b.routing.Reply("saveSettings",
                    ui::ValueMap{{"settings", SettingsReply({.bypass_russian_domains = false})},
                                 {"reconnecting", reconnecting}});
  };
}

// Typing leaves the field focused, for the keys that follow.
void TypeDomain(WidgetTester& tester, const std::string& text) {
  tester.Tap(ByKey(kSiteRoutingDomainInputKey));
  tester.host().CommitText(text);
  tester.Pump();
}

void AddIdnDomain(Broker& b, WidgetTester& tester) {
  TypeDomain(tester, "https://пример.рф/страница");
  tester.Tap(ByKey(kSiteRoutingAddKey));
  b.Deliver(tester);
}

void SaveWithoutRussianSites(Broker& b, WidgetTester& tester) {
  tester.Tap(ByText("Сайты .ru, .рф и .su"));
  tester.Pump();
  tester.Tap(ByKey(kSiteRoutingSaveKey));
  b.Deliver(tester);
}

// The settings page's tile opens the screen; a confirmed save closes it and leaves its notice.
void SaveFromSettings(Broker& b, WidgetTester& tester) {
  tester.Tap(ByKey(kSiteRoutingEntryKey));
  b.Deliver(tester);
  tester.Pump(std::chrono::milliseconds(400));
  SaveWithoutRussianSites(b, tester);
}

struct SiteState {
  const char* name;
  // How the broker answers; a method left out answers that it has none.
  std::function<void(Broker&)> script;
  // What the user does once the first answers are in.
  std::function<void(Broker&, WidgetTester&)> drive = nullptr;
  // Opened from the settings page, so that what the screen leaves behind on closing shows.
  bool from_settings = false;
  // A spinner turns, or a notice's or a withheld call's timer runs: drawn after a fixed time.
  bool animates = false;
};

std::vector<SiteState> SiteStates() {
  return {
      {"site-routing-listed", Loads({})},
      {"site-routing-loading", [](Broker& b) { b.Withhold("getSettings"); }, nullptr, false, true},
      {"site-routing-failed",
       [](Broker& b) { b.routing.Fail("getSettings", "site_routing_failed", ""); }},
      {"site-routing-unsupported",
       Loads({.enabled = false, .domains = {}, .is_supported = false, .vpn_active = false})},
      {"site-routing-empty", Loads({.domains = {}, .vpn_active = false})},
      {"site-routing-off", Loads({.enabled = false})},
      {"site-routing-lockdown", Loads({.lockdown_enabled = true})},
      {"site-routing-input-error",
       [](Broker& b) {
         b.routing.Reply("getSettings", SettingsReply({}));
         b.routing.Fail("normalizeDomain", "site_routing_domain_invalid", "");
       },
       [](Broker& b, WidgetTester& tester) {
         TypeDomain(tester, "192.168.0.1");
         tester.SendKey(ui::keys::kReturn);
         b.Deliver(tester);
         Unfocus(tester);
       }},
      {"site-routing-adding",
       [](Broker& b) {
         b.routing.Reply("getSettings", SettingsReply({}));
         b.Withhold("normalizeDomain");
       },
       AddIdnDomain, false, true},
      {"site-routing-added-idn",
       [](Broker& b) {
         b.routing.Reply("getSettings", SettingsReply({.domains = {"example.com"}}));
         b.routing.Reply("normalizeDomain", ui::ValueMap{{"ascii", "xn--e1afmkfd.xn--p1ai"},
                                                         {"display", "пример.рф"}});
       },
       AddIdnDomain},
      {"site-routing-saving",
       [](Broker& b) {
         b.routing.Reply("getSettings", SettingsReply({}));
         b.Withhold("saveSettings");
       },
       SaveWithoutRussianSites, false, true},
      {"site-routing-save-failed",
       [](Broker& b) {
         b.routing.Reply("getSettings", SettingsReply({}));
         b.routing.Fail("saveSettings", "site_routing_failed", "");
       },
       SaveWithoutRussianSites},
      {"site-routing-saved", Saves(false), SaveFromSettings, true, true},
      {"site-routing-saved-reconnecting", Saves(true), SaveFromSettings, true, true},
  };
}

bool RegisterSiteRoutingStates() {
  for (AppAccentTheme theme : AllAccentThemes()) {
    for (const SiteState& state : SiteStates()) {
      // The drawing's broker, made when its page is built and driven after.
      auto broker = std::make_shared<Broker*>(nullptr);
      AddThemedState("other", theme,
                     {.name = state.name,
                      .build = [theme, state, broker]() -> WidgetRef {
                        *broker = &NewBroker();
                        state.script(**broker);
                        ui::BinaryMessenger* messenger = &(*broker)->pair.app();
                        if (state.from_settings) {
                          return ThemedPage(theme, ProfileSettingsScreen{.accent_theme = theme,
                                                                         .messenger = messenger});
                        }
                        return ThemedPage(theme, SiteRoutingScreen{.messenger = messenger});
                      },
                      .size = kPageWindow,
                      .drive =
                          [state, broker](WidgetTester& tester) {
                            (*broker)->Deliver(tester);
                            if (state.drive) state.drive(**broker, tester);
                          },
                      .animates = state.animates});
    }
  }
  return true;
}

[[maybe_unused]] const bool kSiteRoutingStatesRegistered = RegisterSiteRoutingStates();

}  // namespace
}  // namespace lumitrove::app
