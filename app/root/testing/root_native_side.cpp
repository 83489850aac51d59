/*
 * Plays the native side and the subscription service for tests of the root. The fixture's
 * constructor puts handlers on the platform channels; the method handlers log their calls in
 * calls_ and answer from fields that a test sets. The free functions build configurations, JSON
 * bodies and replies, which a test queues in service_ under the request's method and last path
 * segment. Some answers can be held, which parks the responder until the test answers it and so
 * exposes the states in between.
 */
#include "app/root/testing/root_native_side.h"

#include <algorithm>
#include <utility>

#include "app/core/parsing/awg_config_parser.h"
#include "app/core/service_settings.h"
#include "ui/toolkit/text/text_widget.h"

namespace lumitrove::app::testing {
namespace {

using ui::MethodResponder;
using ui::Value;
using ui::ValueMap;

constexpr char kKey1[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr char kKey2[] = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

}  // namespace

// The letter is repeated to a fixed length, so different letters give different codes of the same
// form; Token does the same with 20.
std::string Code(char c) { return std::string(kActivationCodePrefix) + std::string(43, c); }
std::string Token(char c) { return std::string(kDeviceTokenPrefix) + std::string(20, c); }

// An AmneziaWG 2 configuration of a server, or a plain WireGuard one.
std::string ServerConfig(const std::string& endpoint, bool awg2) {
  // Keys and address are the same for all servers, so the endpoint and the Jc and S4 lines are
  // what set two configurations apart.
  return std::string("[Interface]\nPrivateKey = ") + kKey1 + "\nAddress = 10.8.0.2/32\n" +
         (awg2 ? "Jc = 3\nS4 = 1\n" : "") + "\n[Peer]\nPublicKey = " + kKey2 +
         "\nAllowedIPs = 0.0.0.0/0\nEndpoint = " + endpoint + "\n";
}

// The id also serves as name and host: Server("a", true) is called "Server a" and has the endpoint
// a:51820.
Json Server(const std::string& id, bool awg2) {
  return {{"id", id},
          {"name", "Server " + id},
          {"config", ServerConfig(id + ":51820", awg2)},
          {"country_code", "de"},
          {"revision", 1}};
}

// The expiry is fixed, so whether the session counts as expired depends on the time the tested
// code sees.
Json ActivationReply(const std::string& token) {
  return {{"success", true},
          {"device_token", token},
          {"device",
           {{"id", "device-1"},
            {"subscription_id", "sub-1"},
            {"status", "active"},
            {"expires_at", "2026-01-01T00:00:00Z"}}},
          {"owner_email", "owner@example.com"}};
}

Json ManifestReply(std::vector<Json> servers, std::optional<int> catalog,
                   std::optional<int> retry_after) {
  Json reply = {{"success", true},
                {"subscription", {{"status", "active"}, {"expires_at", "2026-01-01T00:00:00Z"}}},
                {"profiles", servers},
                {"owner_email", "owner@example.com"}};
  // Left out rather than sent as null, so a test can cover a service that does not give these
  // fields.
  if (catalog) reply["catalog_count"] = *catalog;
  if (retry_after) reply["retry_after_seconds"] = *retry_after;
  return reply;
}

ServiceReply Ok(Json body) { return {.status = 200, .body = std::move(body), .held = false}; }
// The body of a held reply is not sent by the handler; the test answers the parked responder
// itself.
ServiceReply Held(Json body) { return {.status = 200, .body = std::move(body), .held = true}; }

// The channel call still succeeds: the failure is carried in the status code and the body, as an
// HTTP answer would carry it.
ServiceReply Error(int status, const std::string& code) {
  return {.status = status, .body = {{"success", false}, {"error", code}}, .held = false};
}

// Plain texts stand in for the screens, so a test can tell by text which one is shown and whether
// a notification is an error.
RootScreens PlaceholderScreens() {
  return RootScreens{
      .import = [](const RootHandles&) { return ui::WidgetRef(ui::Text{.text = "import"}); },
      .shell =
          [](const RootHandles& handles) {
            return ui::WidgetRef(ui::Text{.text = "shell: " + handles.session.display_name});
          },
      .update_host = [](std::shared_ptr<AppUpdateController>, BottomNavPlacement,
                        ui::WidgetRef child) { return child; },
      .update_overlay_padding = [](ui::BuildContext&) { return 0.0; },
      .notification =
          [](const std::string& text, bool error) {
            return ui::SnackBar{.content = ui::Text{.text = (error ? "error: " : "") + text}};
          },
  };
}

// The handlers capture the fixture and read its fields when called, so a test can change an answer
// between two calls.
RootNativeSideTest::RootNativeSideTest() {
  session_.On("read", [this](const Value&, MethodResponder r) {
    calls_.push_back("lumitrove/session read");
    if (read_held_) {
      held_reads_.push_back(r);
      return;
    }
    // With nothing stored the read succeeds with a null value, as opposed to failing.
    r.Success(stored_ ? Value(*stored_) : Value());
  });
  session_.On("save", [this](const Value& text, MethodResponder r) {
    calls_.push_back("lumitrove/session save");
    // A refused save appears in calls_ but not in saved_. Accepted saves do not change stored_, so
    // a later read still gives what Store set.
    if (fail_saves_) return r.Error("storage_failed", "Не удалось безопасно сохранить профили");
    saved_.push_back(Json::parse(*text.AsString()));
    r.Success();
  });
  device_.On("info", [this](const Value&, MethodResponder r) {
    calls_.push_back("lumitrove/device info");
    if (device_fails_) {
      r.Error("device_unavailable", "no identity");
      return;
    }
    r.Success(
        ValueMap{{"id", "0123456789abcdef01"}, {"name", "Linux · desk"}, {"appVersion", "1.1.54"}});
  });
  vpn_.On("configureAwg2Presence", [this](const Value&, MethodResponder r) {
    calls_.push_back("lumitrove/vpn configureAwg2Presence");
    ++presence_calls_;
    r.Success();
  });
  vpn_.On("disconnectProfiles", [this](const Value& ids, MethodResponder r) {
    calls_.push_back("lumitrove/vpn disconnectProfiles");
    // Recorded before the hold, so a test can see which profiles were asked for while the answer
    // is outstanding.
    disconnected_.push_back(ids);
    if (hold_disconnects_) {
      held_disconnects_.push_back(r);
    } else {
      r.Success();
    }
  });
  links_.On("consumeInitial", [this](const Value&, MethodResponder r) {
    calls_.push_back("lumitrove/links consumeInitial");
    // Handed out once: the exchange leaves a null value for the second call.
    r.Success(std::exchange(launch_code_, Value()));
  });
  events_.SetStreamHandlers(
      [this](const Value&) -> std::optional<ui::MethodError> {
        calls_.push_back("lumitrove/links/events listen");
        return std::nullopt;
      },
      [](const Value&) -> std::optional<ui::MethodError> { return std::nullopt; });
  http_.On("request", [this](const Value& args, MethodResponder r) {
    const std::string url = *args.Find("url")->AsString();
    // A GET whose URL ends in /manifest becomes "GET manifest"; a query string would stay part of
    // the key.
    const std::string key = *args.Find("method")->AsString() + " " + url.substr(url.rfind('/') + 1);
    calls_.push_back("lumitrove/awg2-http " + key);
    requests_.push_back(key);
    std::deque<ServiceReply>& queue = service_[key];
    // A key with nothing queued answers 404 with an empty body, so a test has to queue the replies
    // it expects.
    if (queue.empty()) return r.Success(ValueMap{{"statusCode", 404}, {"body", ""}});
    // Copied, because pop_front destroys the element that front refers to.
    ServiceReply reply = queue.front();
    // The last reply stays and repeats: with A and B queued, the requests get A, B, B and so on. A
    // held last reply therefore holds all later requests for that key.
    if (queue.size() > 1) queue.pop_front();
    if (reply.held) {
      held_requests_.push_back(r);
      return;
    }
    r.Success(ValueMap{{"statusCode", reply.status}, {"body", reply.body.dump()}});
  });
}

// Parked responders are dropped first, so that work this may queue still runs while the fixture
// exists; the base class is torn down last.
void RootNativeSideTest::TearDown() {
  held_reads_.clear();
  held_disconnects_.clear();
  held_requests_.clear();
  scheduler_.RunQueued();
  VirtualTimeTest::TearDown();
}

AppRootController::Options RootNativeSideTest::RootOptions() {
  return {.update_service =
              [](ui::BinaryMessenger& messenger) {
                // Requests of the service client go through the native transport and so reach the
                // http_ handler above.
                return std::make_unique<AppUpdateService>(
                    messenger, AppUpdateService::Options{.ui_test_mode = true});
              },
          .transport = std::make_shared<NativeAwg2HttpTransport>(pair_.app())};
}

// A stored library with these profiles and, with a token, a subscription session.
void RootNativeSideTest::Store(std::vector<Json> profiles, std::optional<std::string> token,
                               std::optional<std::string> theme, Json session_counts) {
  Json library = {{"format", "lumitrove-client-library"},
                  {"version", 2},
                  {"selectedProfileId", nullptr},
                  {"profiles", profiles},
                  {"awg2Session", nullptr}};
  if (token) {
    library["awg2Session"] = {{"deviceToken", *token},     {"deviceId", "device-1"},
                              {"subscriptionId", "sub-1"}, {"status", "active"},
                              {"ownerEmail", nullptr},     {"expiresAt", nullptr},
                              {"lastSyncedAt", nullptr}};
    // Merged last, so these values can replace the defaults as well as add to them; without a
    // token they are ignored.
    if (session_counts.is_object()) library["awg2Session"].update(session_counts);
  }
  if (theme) library["accentTheme"] = *theme;
  stored_ = library.dump();
}

Json RootNativeSideTest::ManualProfile(const std::string& id, const std::string& endpoint) {
  // Passed through the real parser, so the stored JSON has the form the app itself writes; the id
  // is then replaced by one the test knows.
  const AwgClientProfile parsed = AwgConfigParser::Parse(ServerConfig(endpoint, false), "");
  Json json = parsed.ToJson();
  json["id"] = id;
  return json;
}

void RootNativeSideTest::SendCode(const std::string& code) {
  events_.Send(Value(code));
  // Runs the queued delivery, so the code has reached its listener when this returns.
  scheduler_.RunQueued();
}

// Matches the whole key, method included, and counts held and unanswered requests too.
int RootNativeSideTest::Requests(const std::string& key) const {
  return static_cast<int>(std::count(requests_.begin(), requests_.end(), key));
}

}  // namespace lumitrove::app::testing
