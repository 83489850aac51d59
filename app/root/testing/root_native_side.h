#pragma once

// The native side of the root's channels for tests, in virtual time: the broker's library store,
// the subscription service behind the service-call channel, the device identity, the tunnel
// side's presence and disconnect calls, and the desktop host's activation links. Also
// placeholders for the screens, so the root's own view can be driven before and without them.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/root/app_root_controller.h"
#include "app/root/lumitrove_app.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/engine/event_channel.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app::testing {

// An activation code and a device token of the service's form.
std::string Code(char c);
std::string Token(char c);

// A server's AmneziaWG 2 configuration, or a plain WireGuard one.
std::string ServerConfig(const std::string& endpoint, bool awg2 = true);
// One server entry of a manifest.
Json Server(const std::string& id, bool awg2 = true);
Json ActivationReply(const std::string& token);
Json ManifestReply(std::vector<Json> servers, std::optional<int> catalog = std::nullopt,
                   std::optional<int> retry_after = std::nullopt);

struct ServiceReply {
  int status = 200;
  Json body = Json::object();
  bool held = false;  // answered only when the test says so
};
ServiceReply Ok(Json body);
ServiceReply Held(Json body);
ServiceReply Error(int status, const std::string& code);

// Screens that show only their name: "import", and the shell with the account's display name.
RootScreens PlaceholderScreens();

class RootNativeSideTest : public ui::testing::VirtualTimeTest {
 protected:
  RootNativeSideTest();
  // Answers what is still held (as unhandled), so that no reply is left owed when the
  // scheduler goes.
  void TearDown() override;

  // Update checks off, the service calls through the native side.
  AppRootController::Options RootOptions();

  // A stored library with these profiles and, with a token, a subscription session (with
  // `session_counts` merged into it).
  void Store(std::vector<Json> profiles, std::optional<std::string> token = std::nullopt,
             std::optional<std::string> theme = std::nullopt, Json session_counts = {});
  static Json ManualProfile(const std::string& id, const std::string& endpoint);
  // The desktop host hands over a code of a later launch.
  void SendCode(const std::string& code);
  int Requests(const std::string& key) const;

  ui::testing::MessengerPair pair_{ui::testing::PostTo(scheduler_)};
  ui::testing::ScriptedChannel session_{pair_.host(), "lumitrove/session"};
  ui::testing::ScriptedChannel http_{pair_.host(), "lumitrove/awg2-http"};
  ui::testing::ScriptedChannel device_{pair_.host(), "lumitrove/device"};
  ui::testing::ScriptedChannel vpn_{pair_.host(), "lumitrove/vpn"};
  ui::testing::ScriptedChannel links_{pair_.host(), "lumitrove/links"};
  ui::EventChannel events_{pair_.host(), "lumitrove/links/events"};

  // Every call on these channels in the order it came: "lumitrove/session read".
  std::vector<std::string> calls_;
  std::optional<std::string> stored_;
  bool read_held_ = false;
  std::vector<ui::MethodResponder> held_reads_;
  bool fail_saves_ = false;
  std::vector<Json> saved_;
  bool device_fails_ = false;
  int presence_calls_ = 0;
  std::vector<ui::Value> disconnected_;
  bool hold_disconnects_ = false;
  std::vector<ui::MethodResponder> held_disconnects_;
  ui::Value launch_code_;
  // Answers of the service by "METHOD path": the first is taken, the last one repeats.
  std::map<std::string, std::deque<ServiceReply>> service_;
  std::vector<std::string> requests_;
  std::vector<ui::MethodResponder> held_requests_;
};

}  // namespace lumitrove::app::testing
