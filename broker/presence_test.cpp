/*
 * Drives Presence against a fake helper on a local socket and a real SecureStore in a temporary
 * directory, and checks both the requests that reach the helper and the state left behind. A
 * typical test plants settings and a sequence number, scripts the helper's replies, triggers a
 * report and compares. Refreshes run on threads of their own, so a test either waits for their
 * requests or lets the Presence go out of scope, which joins them, before it counts.
 */
#include "broker/presence.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "broker/helper_calls.h"
#include "broker/testing/test_dir.h"
#include "common/service_settings.h"
#include "helper/elevation/testing/fake_helper.h"

namespace lumitrove::broker {
namespace {

using elevation::testing::FakeHelper;
using elevation::testing::SeenRequest;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The same value at which Send stops giving out numbers.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Token and device id are 22 and 17 bytes long, just above the minimum of 16 that Configure
// demands of both.
const std::string kToken = "tdtok_0123456789abcdef";
const std::string kDevice = "device-0123456789";

// The map leads from the application's own profile id to the id the service knows, so a report for
// p1 must carry srv-1.
PresenceSettings Settings(std::string token = kToken) {
  return PresenceSettings{std::move(token), kDevice, {{"p1", "srv-1"}, {"p2", "srv-2"}}};
}

// A service reply as the root worker relays it.
std::string ServiceReply(int status, const std::string& body) {
  Json reply;
  reply["statusCode"] = status;
  // The body goes in as a string, so its JSON is encoded twice. Presence decodes the outer record
  // first and the body text in a second step.
  reply["body"] = body;
  return reply.dump();
}

// The report is itself JSON text inside the request's arguments, hence the second parse.
Json ReportOf(const SeenRequest& r) { return Json::parse(r.args["body"].get<std::string>()); }

// Presence gets a bare pointer to store_ and callbacks that capture the fixture, so each test
// keeps its Presence local and it is gone before these members are. Members are built in the order
// declared: tmp_ comes first because the paths of the store and the helper lie in it.
class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() : helper_(tmp_.path() + "/helper.sock") {
    // Starts without a key, which permits a new one to be made, and then hands back whatever was
    // stored. That lets a second store open the same directory.
    keyring_.load = [this]() -> base::Result<std::optional<std::string>> { return key_; };
    keyring_.store = [this](const std::string& key) {
      key_ = key;
      return base::Ok();
    };
    store_ = SecureStore::OpenAt(StateDir(), keyring_);
    helper_.SetHello([](int) { return FakeHelper::AuthenticatedHello(); });
  }

  std::string StateDir() const { return tmp_.path() + "/state"; }

  PresenceOptions Options() {
    PresenceOptions o;
    o.store = store_.get();
    broker::ClientOptions client;
    client.socket_path = tmp_.path() + "/helper.sock";
    // Reports the peer as uid 0 whoever holds the other end of the socket, so the tests do not
    // have to run as root.
    client.peer_uid = [](int) -> base::Result<uint32_t> { return 0u; };
    o.physical_request = HelperPhysicalRequests(client);
    // Runs on the thread of whichever refresh asks, hence the atomic count and the lock around the
    // record that SetStatus replaces.
    o.status = [this](const base::Context&) {
      ++status_calls_;
      std::lock_guard lock(status_mu_);
      return status_;
    };
    // Presence derives its own lifetime from this one, so lifetime_.Cancel() in a test ends its
    // loop and its refreshes.
    o.lifetime = lifetime_;
    return o;
  }

  void SetStatus(std::string status) {
    std::lock_guard lock(status_mu_);
    status_ = rpc::RawJson{std::move(status)};
  }

  // Sets both values whatever was there before, so cases that share one store do not depend on
  // each other's outcome.
  void Plant(std::optional<PresenceSettings> presence, uint64_t sequence) {
    ASSERT_TRUE(store_->Change({}, [&](UserState& s) {
      s.presence = std::move(presence);
      s.sequence = sequence;
      return base::Ok();
    }));
  }

  // Reads through the store the Presence under test uses; StateOnDisk opens a second one, and so
  // proves that a change was written out.
  UserState State() const {
    UserState copy;
    EXPECT_TRUE(store_->Read({}, [&](const UserState& s) { copy = s; }));
    return copy;
  }

  // The state as a freshly started broker reads it from disk.
  UserState StateOnDisk() const {
    auto reopened = SecureStore::OpenAt(StateDir(), keyring_);
    UserState copy;
    EXPECT_TRUE(reopened->Read({}, [&](const UserState& s) { copy = s; }));
    return copy;
  }

  // Replies to the n-th report (from 0) with replies[n], the last one repeated.
  void Reply(std::vector<std::string> replies) {
    // The count lives in the responder and starts again with each call of Reply. With two replies,
    // reports 0, 1 and 2 get the first, the second and the second again. The list must hold at
    // least one reply, since size() - 1 is the highest index used.
    helper_.SetResponder(
        [replies, n = 0](const SeenRequest& r) mutable -> std::optional<std::string> {
          const std::string& body = replies[std::min<size_t>(n++, replies.size() - 1)];
          return FakeHelper::Result(r.id, body);
        });
  }

  testing::TestDir tmp_;
  std::optional<std::string> key_;
  Keyring keyring_;
  std::unique_ptr<SecureStore> store_;
  FakeHelper helper_;
  base::Context lifetime_ = base::Context::Background().WithCancel();
  std::mutex status_mu_;
  rpc::RawJson status_ = StatusFallback();
  std::atomic<int> status_calls_ = 0;
};

struct ConfigureCase {
  const char* name;
  std::string args;
  std::string code;  // empty: accepted
  std::string message;
};

std::string ConfigureArgs(const std::string& token, const std::string& device,
                          const std::string& profiles_json) {
  // The profiles are spliced in as raw text before the closing brace, so a case can pass an array
  // or leave the key out altogether, which the empty string stands for.
  Json args;
  args["deviceToken"] = token;
  args["deviceId"] = device;
  std::string text = args.dump();
  if (profiles_json.empty()) return text;
  text.pop_back();
  return text + ",\"profiles\":" + profiles_json + "}";
}

std::string ManyProfiles(int n) {
  Json profiles = Json::object();
  // The keys must differ, because Presence reads them into a map where a repeated key counts once.
  // With n = 4097 the map is one entry over the limit.
  for (int i = 0; i < n; ++i) profiles["p" + std::to_string(i)] = "s";
  return profiles.dump();
}

TEST_F(PresenceTest, ConfigureRefusesBadSettingsAndKeepsTheStoredOnes) {
  const std::string prepare = "Не удалось подготовить состояние подписки";
  const std::string list = "Неверный список серверов";
  const std::string entry = "Неверный сервер подписки";
  const std::string ok_profiles = R"({"p1":"srv-1"})";
  // One byte over the limit of 256 for ids on either side of the map.
  const std::string long_id(257, 'x');
  // The limits are tried from both sides: one step outside is refused, and the last two rows sit
  // exactly on them. A token that is not a string counts as empty, but since the device id is
  // present this is no request to switch off, and the length check refuses it.
  const std::vector<ConfigureCase> cases = {
      {"not an object", "[]", "invalid_request", "Недопустимые параметры"},
      {"token of 15 bytes", ConfigureArgs(std::string(15, 't'), kDevice, ok_profiles),
       "presence_invalid", prepare},
      {"token of 4097 bytes", ConfigureArgs(std::string(4097, 't'), kDevice, ok_profiles),
       "presence_invalid", prepare},
      {"token with LF", ConfigureArgs(kToken + "\n", kDevice, ok_profiles), "presence_invalid",
       prepare},
      {"token with CR", ConfigureArgs(kToken + "\rX", kDevice, ok_profiles), "presence_invalid",
       prepare},
      {"token not a string",
       R"({"deviceToken":12345678901234567890,"deviceId":")" + kDevice + R"(","profiles":{}})",
       "presence_invalid", prepare},
      {"device id of 15 bytes", ConfigureArgs(kToken, std::string(15, 'd'), ok_profiles),
       "presence_invalid", prepare},
      {"device id of 129 bytes", ConfigureArgs(kToken, std::string(129, 'd'), ok_profiles),
       "presence_invalid", prepare},
      {"profiles missing", ConfigureArgs(kToken, kDevice, ""), "presence_invalid", list},
      {"profiles an array", ConfigureArgs(kToken, kDevice, R"(["srv-1"])"), "presence_invalid",
       list},
      {"4097 profiles", ConfigureArgs(kToken, kDevice, ManyProfiles(4097)), "presence_invalid",
       list},
      {"empty key", ConfigureArgs(kToken, kDevice, R"({"":"srv-1"})"), "presence_invalid", entry},
      {"key of 257 bytes", ConfigureArgs(kToken, kDevice, "{\"" + long_id + "\":\"s\"}"),
       "presence_invalid", entry},
      {"value of 257 bytes", ConfigureArgs(kToken, kDevice, "{\"p\":\"" + long_id + "\"}"),
       "presence_invalid", entry},
      {"empty value", ConfigureArgs(kToken, kDevice, R"({"p":""})"), "presence_invalid", entry},
      {"value not a string", ConfigureArgs(kToken, kDevice, R"({"p":7})"), "presence_invalid",
       entry},
      {"largest limits",
       ConfigureArgs(std::string(4096, 't'), std::string(128, 'd'),
                     "{\"" + std::string(256, 'k') + "\":\"" + std::string(256, 'v') + "\"}"),
       "", ""},
      {"4096 profiles, shortest texts",
       ConfigureArgs(std::string(16, 't'), std::string(16, 'd'), ManyProfiles(4096)), "", ""},
  };
  // With the lifetime over, the refresh a configuration starts ends at once and leaves the
  // counter to show what the configuration itself did.
  lifetime_.Cancel();
  Presence presence(Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted again for each case, so a refusal can be seen to keep these settings and an accepted
    // row to replace them.
    Plant(Settings(), 9);
    auto result = presence.Configure({}, c.args);
    if (c.code.empty()) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(Json::parse(result->text), Json(nullptr));
      EXPECT_NE(State().presence, Settings());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code(), c.code);
      EXPECT_EQ(result.error().user_message(), c.message);
      EXPECT_EQ(State().presence, Settings());
    }
    EXPECT_EQ(State().sequence, 9u);
  }
}

TEST_F(PresenceTest, ConfigureStoresReplacesAndSwitchesOffAndReportsEachTime) {
  // A latest number of 0 lies below every number sent, so the answer neither moves the counter nor
  // causes a resend.
  Reply({ServiceReply(200, R"({"success":true,"accepted":true,"latest_sequence":0})")});
  {
    Presence presence(Options());
    ASSERT_TRUE(
        presence.Configure({}, ConfigureArgs(kToken, kDevice, R"({"p1":"srv-1","p2":"srv-2"})")));
    EXPECT_EQ(StateOnDisk().presence, Settings());
    // The refresh it starts reports with the new settings.
    auto seen = helper_.WaitForRequests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args["bearer"], kToken);

    const std::string other = "tdtok_fedcba9876543210";
    ASSERT_TRUE(presence.Configure({}, ConfigureArgs(other, kDevice, R"({"p3":"srv-3"})")));
    EXPECT_EQ(State().presence, (PresenceSettings{other, kDevice, {{"p3", "srv-3"}}}));
    // The second report has to be seen before presence is switched off below; a refresh that got
    // going later would find no settings and send nothing.
    seen = helper_.WaitForRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].args["bearer"], other);

    // Both texts empty, whatever else the args hold, switch presence off.
    ASSERT_TRUE(presence.Configure({}, R"({"deviceToken":"","deviceId":5,"profiles":[]})"));
    EXPECT_FALSE(StateOnDisk().presence.has_value());
  }
  // Leaving the block has waited for all three refreshes. The third found no settings, so two
  // requests are final, and the counter stays at 2 although the settings are gone.
  EXPECT_EQ(helper_.Requests().size(), 2u);
  EXPECT_EQ(State().sequence, 2u);
}

TEST_F(PresenceTest, WithoutSettingsNothingIsAskedOrSent) {
  Plant(std::nullopt, 4);
  {
    Presence presence(Options());
    presence.Refresh();
    presence.ReportOffline();
    presence.Send(base::Context::Background(), true, "p1");
    // The destructor at the end of the block waits for this refresh, so the checks below cannot
    // run ahead of it.
    presence.StartRefresh();
  }
  EXPECT_TRUE(helper_.Requests().empty());
  EXPECT_EQ(status_calls_, 0);
  EXPECT_EQ(StateOnDisk().sequence, 4u);
}

struct StatusCase {
  const char* name;
  std::string status;
  std::string report;
};

TEST_F(PresenceTest, ReportFollowsTheStatusAndTheMapping) {
  // A mistyped field is treated as a missing one and does not spoil the record: isProbe "yes"
  // counts as no probe, and a numeric profile id maps to nothing. All cases share one counter, so
  // the expected numbers rise by one per row and depend on the order of the rows.
  const std::vector<StatusCase> cases = {
      {"connected mapped profile", R"({"stage":"connected","profileId":"p2"})",
       R"({"connected":true,"profile_id":"srv-2","sequence":1})"},
      {"probe connection", R"({"stage":"connected","profileId":"p1","isProbe":true})",
       R"({"connected":false,"profile_id":null,"sequence":2})"},
      {"isProbe not a boolean", R"({"stage":"connected","profileId":"p1","isProbe":"yes"})",
       R"({"connected":true,"profile_id":"srv-1","sequence":3})"},
      {"profile missing from the mapping", R"({"stage":"connected","profileId":"p9"})",
       R"({"connected":false,"profile_id":null,"sequence":4})"},
      {"profile id not a text", R"({"stage":"connected","profileId":1})",
       R"({"connected":false,"profile_id":null,"sequence":5})"},
      {"connecting", R"({"stage":"connecting","profileId":"p1"})",
       R"({"connected":false,"profile_id":null,"sequence":6})"},
      {"status not an object", R"("connected")",
       R"({"connected":false,"profile_id":null,"sequence":7})"},
      {"service id with characters the wire rules escape",
       R"({"stage":"connected","profileId":"p3"})",
       R"({"connected":true,"profile_id":"srv\u003c3\u003e\u0026\u2028\u2029","sequence":8})"},
  };
  PresenceSettings settings = Settings();
  settings.profiles["p3"] = "srv<3>&\u2028\u2029";
  Plant(settings, 0);
  // Accepted with latest number 1, which is never above the number just sent. Each case thus makes
  // exactly one report and the counter moves only by that report.
  Reply({ServiceReply(200, R"({"success":true,"accepted":true,"latest_sequence":1})")});
  Presence presence(Options());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    SetStatus(cases[i].status);
    presence.Refresh();
    auto seen = helper_.WaitForRequests(i + 1);
    ASSERT_EQ(seen.size(), i + 1);
    const SeenRequest& r = seen[i];
    EXPECT_EQ(r.channel, "lumitrove/awg2-http");
    EXPECT_EQ(r.method, "request");
    Json expected;
    expected["method"] = "POST";
    expected["url"] = "https://" + std::string(kServiceHost) + "/api/awg2/presence";
    expected["bearer"] = kToken;
    // Compared as text, so the order of the keys, the explicit null and the escapes of the last
    // case all count.
    expected["body"] = cases[i].report;
    expected["readTimeoutMs"] = 2000;
    EXPECT_EQ(r.args, expected);
  }
}

struct AnswerCase {
  const char* name;
  uint64_t stored_sequence;
  std::vector<std::string> replies;  // the helper's result for each report, the last repeated
  std::vector<uint64_t> sent;        // the reports' sequence numbers
  uint64_t sequence_after;
  bool settings_kept;
};

// The latest number comes as text so that a case can write one that no uint64_t holds, such as -1
// or the maximum with a further digit.
std::string Answer(bool success, bool accepted, const std::string& latest) {
  return ServiceReply(200, std::string("{\"success\":") + (success ? "true" : "false") +
                               ",\"accepted\":" + (accepted ? "true" : "false") +
                               ",\"latest_sequence\":" + latest + "}");
}

TEST_F(PresenceTest, TheAnswerMovesTheCounterAndAllowsOneResend) {
  const std::string max = std::to_string(kMax);
  // In the second row the counter goes from 6 to 7 and 7 is sent. The answer 10 lifts the counter
  // to 10, so the resend carries 11; the answer 20 is stored, but two sends are the limit. Where
  // the reply cannot be used, the number 7 stays spent and nothing is sent again. An answer equal
  // to the number sent, without success, still earns a resend, since only a lower one rules it
  // out.
  const std::vector<AnswerCase> cases = {
      {"accepted", 6, {Answer(true, true, "7")}, {7}, 7, true},
      {"service ahead: one resend above its number, never a third",
       6,
       {Answer(true, false, "10"), Answer(true, false, "20")},
       {7, 11},
       20,
       true},
      {"service behind: no resend", 6, {Answer(true, false, "5")}, {7}, 7, true},
      {"not a success although accepted",
       6,
       {Answer(false, true, "7"), Answer(true, true, "8")},
       {7, 8},
       8,
       true},
      {"latest with no room above it", 6, {Answer(true, false, max)}, {7}, 7, true},
      {"accepted with no room above it", 6, {Answer(true, true, max)}, {7}, 7, true},
      {"room for exactly one more",
       6,
       {Answer(true, false, std::to_string(kMax - 1))},
       {7, kMax},
       kMax,
       true},
      {"counter at its end", kMax, {Answer(true, true, "1")}, {}, kMax, true},
      {"extra keys ignored",
       6,
       {ServiceReply(200, R"({"success":true,"accepted":true,"latest_sequence":7,"x":[1]})")},
       {7},
       7,
       true},
      {"2xx other than 200",
       6,
       {ServiceReply(204, R"({"accepted":false,"latest_sequence":9})")},
       {7, 10},
       10,
       true},
      {"server error", 6, {ServiceReply(500, "{}")}, {7}, 7, true},
      {"redirect", 6, {ServiceReply(302, "")}, {7}, 7, true},
      {"body not JSON", 6, {ServiceReply(200, "<html>")}, {7}, 7, true},
      {"negative latest", 6, {Answer(true, false, "-1")}, {7}, 7, true},
      {"latest beyond 64 bits", 6, {Answer(true, false, max + "0")}, {7}, 7, true},
      {"accepted not a boolean",
       6,
       {ServiceReply(200, R"({"success":true,"accepted":"yes","latest_sequence":8})")},
       {7},
       7,
       true},
      {"no status code", 6, {R"({"body":"{}"})"}, {7}, 7, true},
      {"worker error",
       6,
       {R"({"error":{"code":"network_unavailable","message":"Нет соединения с сервером"}})"},
       {7},
       7,
       true},
      {"unauthorised", 6, {ServiceReply(401, "")}, {7}, 7, false},
      {"forbidden", 6, {ServiceReply(403, "{}")}, {7}, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(Settings(), c.stored_sequence);
    // The helper keeps the requests of earlier cases, so only those after this mark belong to the
    // current one.
    size_t before = helper_.Requests().size();
    // Held by pointer so that copies of the responder share one count.
    auto n = std::make_shared<std::atomic<size_t>>(0);
    helper_.SetResponder([&c, n](const SeenRequest& r) -> std::optional<std::string> {
      std::string reply = c.replies[std::min<size_t>((*n)++, c.replies.size() - 1)];
      if (reply.rfind("{\"error\"", 0) == 0) {
        // An error takes the place of the result, so the id is put into the same object:
        // {"error":...} becomes {"id":5,"error":...} for request 5.
        return "{\"id\":" + std::to_string(r.id) + "," + reply.substr(1);
      }
      return FakeHelper::Result(r.id, reply);
    });
    // Send returns only when the report and a possible resend are finished, so the requests can be
    // read right after it without waiting.
    Presence(Options()).Send(base::Context::Background(), false, "");
    auto seen = helper_.Requests();
    std::vector<uint64_t> sent;
    for (size_t i = before; i < seen.size(); ++i) {
      sent.push_back(ReportOf(seen[i])["sequence"].get<uint64_t>());
    }
    EXPECT_EQ(sent, c.sent);
    UserState after = StateOnDisk();
    EXPECT_EQ(after.sequence, c.sequence_after);
    EXPECT_EQ(after.presence.has_value(), c.settings_kept);
  }
}

TEST_F(PresenceTest, NumberIsStoredBeforeTheReportLeavesAndARevocationSparesNewSettings) {
  Plant(Settings(), 41);
  const std::string replaced = "tdtok_replaced000000";
  helper_.SetResponder([&](const SeenRequest& r) -> std::optional<std::string> {
    if (r.args["bearer"] == kToken) return std::nullopt;  // held until answered below
    return FakeHelper::Result(r.id, Answer(true, true, "0"));
  });
  Presence presence(Options());
  // Send blocks until the held request is answered, so it needs a thread of its own while the test
  // goes on.
  std::thread report([&] { presence.Send(base::Context::Background(), false, ""); });
  auto seen = helper_.WaitForRequests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(ReportOf(seen[0])["sequence"], 42);
  // Read while the report is still unanswered: 42 is on disk already, so a broker that stopped now
  // would not give that number out again.
  EXPECT_EQ(StateOnDisk().sequence, 42u);

  // The application replaces the token while the report is out; its refresh waits its turn.
  ASSERT_TRUE(presence.Configure({}, ConfigureArgs(replaced, kDevice, R"({"p1":"srv-1"})")));
  // Configure returned because it needs only the store, not the lock held by the report. The pause
  // gives its refresh time to reach that lock; a second request by now would mean it got past.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(helper_.Requests().size(), 1u) << "reports overlapped";
  // The refusal concerns the old token. Send compares it with the stored one, finds another and
  // leaves the new settings alone.
  helper_.Answer(seen[0].id, FakeHelper::Result(seen[0].id, ServiceReply(401, "")));
  report.join();
  seen = helper_.WaitForRequests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args["bearer"], replaced);
  // The waiting refresh takes its number only once it holds the lock, so it follows 42 directly.
  EXPECT_EQ(ReportOf(seen[1])["sequence"], 43);
  ASSERT_TRUE(State().presence.has_value());
  EXPECT_EQ(State().presence->device_token, replaced);
}

TEST_F(PresenceTest, LoopReportsEveryIntervalUntilTheLifetimeEnds) {
  Plant(Settings(), 0);
  Reply({Answer(true, true, "0")});
  SetStatus(R"({"stage":"connected","profileId":"p1"})");
  PresenceOptions options = Options();
  options.interval = 20ms;
  Presence presence(std::move(options));
  std::thread loop([&] { presence.Loop(); });
  auto seen = helper_.WaitForRequests(3);
  lifetime_.Cancel();
  loop.join();
  ASSERT_GE(seen.size(), 3u);
  // More than three reports may have gone out before the cancel took effect, so only the first
  // three are compared.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ReportOf(seen[i]),
              Json::parse(R"({"connected":true,"profile_id":"srv-1","sequence":)" +
                          std::to_string(i + 1) + "}"));
  }
  // Once the lifetime has ended, refreshes stop but the offline report still goes out.
  size_t count = helper_.Requests().size();
  // The loop has been joined, so the count taken above is final. This refresh returns at once
  // because the lifetime is over, while the offline report runs under a deadline of its own that
  // does not hang on the lifetime. Exactly one more request must follow.
  presence.Refresh();
  presence.ReportOffline();
  seen = helper_.WaitForRequests(count + 1);
  ASSERT_EQ(seen.size(), count + 1);
  EXPECT_EQ(ReportOf(seen.back())["connected"], false);
}

TEST_F(PresenceTest, LoopWaitsAFullIntervalBeforeItsFirstReport) {
  Plant(Settings(), 0);
  Reply({Answer(true, true, "0")});
  PresenceOptions options = Options();
  // So long that a request within the pause below could only come from a report made at the start.
  // The join also shows that the cancel wakes the sleeping loop, which would otherwise hold the
  // test for an hour.
  options.interval = 1h;
  Presence presence(std::move(options));
  std::thread loop([&] { presence.Loop(); });
  std::this_thread::sleep_for(100ms);
  lifetime_.Cancel();
  loop.join();
  EXPECT_TRUE(helper_.Requests().empty());
  EXPECT_EQ(status_calls_, 0);
}

TEST_F(PresenceTest, UnreadableStateSuppressesReports) {
  auto broken = SecureStore::OpenAt(tmp_.path() + "/broken",
                                    Keyring{[]() -> base::Result<std::optional<std::string>> {
                                              // An error, not an empty answer: no answer to the
                                              // question whether a key exists, so no new one may
                                              // be made and the state stays unreadable.
                                              return base::Error("keyring down");
                                            },
                                            [](const std::string&) { return base::Ok(); }});
  PresenceOptions options = Options();
  options.store = broken.get();
  Presence presence(std::move(options));
  presence.Refresh();
  presence.ReportOffline();
  // The arguments must be valid, as they are checked before the store is touched; a bad one would
  // give presence_invalid and never reach the failure meant here. Configure returns before it
  // starts a refresh, so no request follows.
  auto configured = presence.Configure({}, ConfigureArgs(kToken, kDevice, R"({"p1":"srv-1"})"));
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().code(), "storage_failed");
  EXPECT_EQ(configured.error().user_message(), "Не удалось безопасно сохранить данные");
  EXPECT_TRUE(helper_.Requests().empty());
}

}  // namespace
}  // namespace lumitrove::broker
