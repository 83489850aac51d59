/*
 * Drives Ping and ProbeRegistry in process, with requests going in and replies coming back as JSON
 * text. The fixture's steps replace network discovery, the ICMP listener and the clock. They read
 * the fixture at call time, so a test that edits physical_ changes what the next call discovers.
 * The listener fails on purpose: a usable host ends as ping_unavailable, and the call count shows
 * whether a request got as far as asking for a socket.
 */
#include "worker/latency_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

namespace lumitrove::worker {
namespace {

using nlohmann::json;

// A physical network of its own; the ICMP listener is a stand-in that counts its calls, so
// these tests need neither root nor a network.
class LatencyProbeTest : public ::testing::Test {
 protected:
  // The 192.0.2.x addresses come from a range reserved for documentation, so they name no real
  // host.
  LatencyProbeTest() {
    physical_.name = "eth9";
    physical_.source_ipv4 = "192.0.2.10";
    physical_.gateway4 = "192.0.2.1";
    physical_.identity = "linux-000000000000000000000001";
    physical_.transport = "ethernet";
    // Copies physical_ anew on each call; capturing this rather than a copy is what lets a test
    // change the network after construction.
    steps_.discover_physical = [this](std::string_view) {
      return base::Result<net::Physical>(physical_);
    };
    steps_.listen_icmp = [this](const base::Context&, const net::Physical&) {
      ++listens_;
      return base::Result<base::UniqueFd>(base::Error("icmp unavailable"));
    };
    // A fixed clock lets a test compare measuredAtMillis exactly.
    steps_.now_millis = [] { return int64_t{1700000000000}; };
  }

  // Repeats the fixture's own identity and transport, so the request passes the network check
  // unless a test then overwrites one of the two.
  json Request(json profiles) const {
    return {{"requestId", "r-1"},
            {"networkIdentity", physical_.identity},
            {"networkTransport", physical_.transport},
            {"profiles", std::move(profiles)}};
  }

  base::Result<std::string> RunPing(const std::string& args,
                                    std::string method = "probeLocations") {
    return Ping({}, method, args, registry_, steps_);
  }

  net::Physical physical_;
  ProbeSteps steps_;
  ProbeRegistry registry_;
  std::atomic<int> listens_{0};
};

// Pins which refusal wins for each malformed request, and that a request made for another network
// is refused even when it has no profiles.
TEST_F(LatencyProbeTest, RequestAndNetworkErrors) {
  json many = json::array();
  // The 65 entries are identical, so what is refused is the number of entries, not of distinct
  // hosts.
  for (int i = 0; i < 65; ++i) many.push_back({{"profileId", "p"}, {"host", "192.0.2.1"}});
  json other_network = Request(json::array());
  other_network["networkIdentity"] = "linux-ffffffffffffffffffffffff";
  json other_transport = Request(json::array());
  other_transport["networkTransport"] = "wifi";
  json identity_not_text = Request(json::array());
  identity_not_text["networkIdentity"] = 5;
  json long_id = Request(json::array());
  long_id["requestId"] = std::string(129, 'r');

  // An array or a string is refused for its shape, while empty text and null get as far as the
  // request id check and fail there. Absent profiles, or an object in their place, share the
  // answer given to a list that is too long.
  struct Case {
    std::string args, code, message;
  } cases[] = {
      {"[]", "invalid_request", "Недопустимые параметры"},
      {"\"text\"", "invalid_request", "Недопустимые параметры"},
      {"", "invalid_request", "Неверный запрос проверки"},
      {"null", "invalid_request", "Неверный запрос проверки"},
      {R"({"requestId":"","profiles":[]})", "invalid_request", "Неверный запрос проверки"},
      {R"({"requestId":7,"profiles":[]})", "invalid_request", "Неверный запрос проверки"},
      {long_id.dump(), "invalid_request", "Неверный запрос проверки"},
      {R"({"requestId":"r"})", "invalid_request", "Слишком много серверов для проверки"},
      {R"({"requestId":"r","profiles":{}})", "invalid_request",
       "Слишком много серверов для проверки"},
      {Request(many).dump(), "invalid_request", "Слишком много серверов для проверки"},
      {other_network.dump(), "network_changed", "Сеть изменилась. Повторите проверку."},
      {other_transport.dump(), "network_changed", "Сеть изменилась. Повторите проверку."},
      {identity_not_text.dump(), "network_changed", "Сеть изменилась. Повторите проверку."},
  };
  for (const Case& c : cases) {
    auto result = RunPing(c.args);
    ASSERT_FALSE(result.ok()) << c.args;
    EXPECT_EQ(result.error().code(), c.code) << c.args;
    EXPECT_EQ(result.error().user_message(), c.message) << c.args;
  }
  // Each refusal above has to come before the listener is asked for a socket.
  EXPECT_EQ(listens_, 0);

  // Replaces discovery for the rest of this test only, as the fixture is built anew for each test.
  // The request itself is valid, so the error can only come from discovery.
  steps_.discover_physical = [](std::string_view) {
    return base::Result<net::Physical>(base::Error("no physical network"));
  };
  auto none = RunPing(Request(json::array()).dump());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code(), "network_unavailable");
  EXPECT_EQ(none.error().user_message(), "Нет физической сети");
}

// A bad profile must not fail the batch or shift its neighbours: results are matched to profiles
// by position, here six of each.
TEST_F(LatencyProbeTest, EveryProfileGetsOneEntryInRequestOrder) {
  // One character more than the 253 a DNS name can have in text form.
  const std::string long_host(254, 'h');
  // The plain string among the elements also makes the JSON library build an array here; a list
  // made up purely of name and value pairs would become an object.
  json profiles = {
      {{"profileId", "a"}, {"host", ""}, {"configFingerprint", "fa"}},
      "not an object",
      {{"profileId", "b"}, {"host", long_host}, {"configFingerprint", "fb"}},
      {{"profileId", 5}, {"host", 7}, {"configFingerprint", false}},
      {{"profileId", "c"}, {"host", "192.0.2.44"}, {"configFingerprint", "fc"}},
      {{"profileId", "d"}, {"host", "192.0.2.44"}, {"configFingerprint", "fd"}},
  };
  auto result = RunPing(Request(profiles).dump());
  ASSERT_TRUE(result.ok()) << result.error().text();
  json reply = json::parse(*result);
  EXPECT_EQ(reply["requestId"], "r-1");
  EXPECT_EQ(reply["networkIdentity"], physical_.identity);
  EXPECT_EQ(reply["networkTransport"], "ethernet");
  EXPECT_EQ(reply["method"], "icmp");
  // An element that is not an object has no id to repeat, so its entry carries neither id,
  // fingerprint nor time.
  const json invalid = {{"status", "unknown"}, {"reason", "invalid_host"}};
  auto entry = [](const char* id, const char* fingerprint, const char* reason) {
    return json{{"profileId", id},
                {"configFingerprint", fingerprint},
                {"status", "unknown"},
                {"reason", reason},
                {"measuredAtMillis", 1700000000000}};
  };
  // The fourth profile has a number for its id and false for its fingerprint; both come back as
  // empty strings, and its numeric host counts as invalid.
  json expected = json::array({
      entry("a", "fa", "invalid_host"),
      invalid,
      entry("b", "fb", "invalid_host"),
      entry("", "", "invalid_host"),
      entry("c", "fc", "ping_unavailable"),
      entry("d", "fd", "ping_unavailable"),
  });
  EXPECT_EQ(reply["results"], expected);
  EXPECT_EQ(listens_, 1) << "one echo for the host that two profiles name";
}

// The reason is the same as for a listener that fails, so only the call count tells the two cases
// apart.
TEST_F(LatencyProbeTest, WithoutIPv4SourceNoEchoIsTried) {
  physical_.source_ipv4.clear();
  auto result = RunPing(
      Request({{{"profileId", "a"}, {"host", "192.0.2.44"}, {"configFingerprint", ""}}}).dump());
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(json::parse(*result)["results"][0]["reason"], "ping_unavailable");
  EXPECT_EQ(listens_, 0);
}

// The cases share one registration and run in order: the first five must leave batch "r" alone,
// the sixth cancels it and the seventh finds nothing left to cancel.
TEST_F(LatencyProbeTest, CancelFindsTheBatchItsRequestIdNames) {
  struct Case {
    const char* args;
    std::string reply;  // empty: refused as an invalid request
  };
  const Case cases[] = {
      {R"({"requestId":"other"})", R"({"cancelled":false})"},
      {"", R"({"cancelled":false})"},
      {"null", R"({"cancelled":false})"},
      {"[1]", ""},
      {R"({"requestId":)", ""},
      {R"({"requestId":"r"})", R"({"cancelled":true})"},
      {R"({"requestId":"r"})", R"({"cancelled":false})"},  // already cancelled
  };
  base::Context batch = base::Context().WithCancel();
  // Has to stay in scope for the whole loop, since the registry knows the batch through this
  // object.
  ProbeRegistry::Registration running(registry_, "r", batch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = RunPing(c.args, "cancel");
    if (c.reply.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code(), "invalid_request");
    } else {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(*result, c.reply);
    }
  }
  // The cancellation came in as request text, so this shows that it reaches the context held by
  // the batch's owner.
  EXPECT_TRUE(batch.Done());
}

TEST(ProbeRegistryTest, NewerBatchCancelsTheOlderAndKeepsItsOwnRegistration) {
  ProbeRegistry registry;
  base::Context first = base::Context().WithCancel();
  base::Context second = base::Context().WithCancel();
  {
    // Held by pointer so that it can end before the newer one; plain locals are destroyed in
    // reverse order, which would never exercise this case.
    auto older = std::make_unique<ProbeRegistry::Registration>(registry, "r", first);
    ProbeRegistry::Registration newer(registry, "r", second);
    // Registering the same id again is enough to cancel the earlier batch.
    EXPECT_TRUE(first.Done());
    older.reset();  // the older batch ends: the newer one stays registered
    EXPECT_FALSE(second.Done());
    EXPECT_TRUE(registry.Cancel("r"));
    EXPECT_TRUE(second.Done());
    // The newer registration is still alive here, yet a batch already cancelled is not reported as
    // cancelled twice.
    EXPECT_FALSE(registry.Cancel("r"));
  }
  EXPECT_FALSE(registry.Cancel(""));
}

}  // namespace
}  // namespace lumitrove::worker
