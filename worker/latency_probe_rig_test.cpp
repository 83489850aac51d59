/*
 * Runs the latency probe with real ICMP sockets against a test network and compares its JSON with
 * what the server's firewall counted. SetUp prepares the server's addresses, firewall and DNS, and
 * replaces only the discovery of the physical network. A test then builds a request with Batch,
 * sends it through Probe and reads the counters. The counters show what the reply can't: how many
 * echoes really arrived.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "net/testing/physical_rig.h"
#include "worker/latency_probe.h"

namespace lumitrove::worker {
namespace {

using nlohmann::json;

// Echo targets 10.88.1.1 to 10.88.1.64 on the server side of the physical uplink, answered by
// the kernel; the server's firewall drops echoes to 10.88.1.2 and counts every echo request.
class LatencyProbeRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    rig_ = std::make_unique<net::testing::PhysicalRig>();
    std::string script;
    // Each command ends in "&&", so the script needs the final "true" to be complete. The first
    // address that can't be added stops the chain.
    for (int i = 1; i <= 64; ++i)
      script += "ip addr add 10.88.1." + std::to_string(i) + "/32 dev lo && ";
    rig_->server().MustRunShell(script + "true");
    rig_->server().MustRunShell(
        "nft -f - <<'EOF'\n"
        "table inet probe {\n"
        "  counter echoes {}\n"
        "  counter echoes_to_three {}\n"
        "  chain input {\n"
        "    type filter hook input priority 0;\n"
        "    icmp type echo-request counter name echoes\n"
        "    ip daddr 10.88.1.3 icmp type echo-request counter name echoes_to_three\n"
        "    ip daddr 10.88.1.2 icmp type echo-request drop\n"
        "  }\n"
        "}\n"
        "EOF");
    rig_->StartDns("10.88.0.1", {"--local=/test/", "--host-record=echo.lumitrove.test,10.88.1.4"});
    physical_ = rig_->Record({"10.88.0.1"});
    // Batch copies this value into the request, so the network check passes unless a test changes
    // one side.
    physical_.identity = "linux-0123456789abcdef01234567";
    steps_ = SystemProbeSteps();
    // Reads physical_ when it is called, so a test can still change the record after SetUp.
    steps_.discover_physical = [this](std::string_view) {
      return base::Result<net::Physical>(physical_);
    };
  }

  // Takes 5 from "packets 5 bytes 420"; without a match the test fails and -1 is returned.
  int Counter(const std::string& name) {
    std::string out = rig_->server().MustRunShell("nft list counter inet probe " + name);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex("packets ([0-9]+)"))) << out;
    return m.empty() ? -1 : std::stoi(m[1]);
  }

  json Batch(const std::vector<std::string>& hosts) const {
    json profiles = json::array();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      profiles.push_back({{"profileId", "p" + std::to_string(i)},
                          {"host", hosts[i]},
                          {"configFingerprint", "f" + std::to_string(i)}});
    }
    return {{"requestId", "batch"},
            {"networkIdentity", physical_.identity},
            {"networkTransport", physical_.transport},
            {"profiles", profiles}};
  }

  base::Result<json> Probe(const json& request) {
    // Must stay in scope while Ping runs, so that the probe works from the client's side of the
    // rig.
    auto inside = rig_->client().Enter();
    auto result = Ping({}, "probeLocations", request.dump(), registry_, steps_);
    if (!result) return std::move(result).error();
    return json::parse(*result);
  }

  std::unique_ptr<net::testing::PhysicalRig> rig_;
  net::Physical physical_;
  ProbeSteps steps_;
  ProbeRegistry registry_;
};

// Hosts 0, 2 and 4 answer: a plain address, a resolved name and an IPv4 address in its mapped IPv6
// form. Host 1 is dropped by the firewall and host 3 has no DNS record; both are reported as a
// timeout.
TEST_F(LatencyProbeRigTest, EchoesLeaveThroughTheUplinkAndOnlyRepliesCount) {
  auto reply = Probe(Batch({"10.88.1.1", "10.88.1.2", "echo.lumitrove.test",
                            "missing.lumitrove.test", "::ffff:10.88.1.5"}));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  const json& results = (*reply)["results"];
  ASSERT_EQ(results.size(), 5u);
  for (int reachable : {0, 2, 4}) {
    EXPECT_EQ(results[reachable]["status"], "reachable") << results[reachable];
    EXPECT_GE(results[reachable]["latencyMs"].get<int>(), 1);
    EXPECT_FALSE(results[reachable].contains("reason"));
  }
  for (int lost : {1, 3}) {
    EXPECT_EQ(results[lost]["status"], "unknown") << results[lost];
    EXPECT_EQ(results[lost]["reason"], "timeout");
    EXPECT_FALSE(results[lost].contains("latencyMs"));
  }
  // Four of the five hosts were sent an echo, the dropped one included.
  EXPECT_EQ(Counter("echoes"), 4) << "no echo for the name that did not resolve";
}

TEST_F(LatencyProbeRigTest, OneEchoForTenProfilesOfOneHost) {
  auto reply = Probe(Batch(std::vector<std::string>(10, "10.88.1.3")));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  const json& results = (*reply)["results"];
  ASSERT_EQ(results.size(), 10u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i]["profileId"], "p" + std::to_string(i));
    EXPECT_EQ(results[i]["status"], "reachable");
    // Equal latency and equal time of measurement show that one result was copied to all ten
    // profiles.
    EXPECT_EQ(results[i]["latencyMs"], results[0]["latencyMs"]);
    EXPECT_EQ(results[i]["measuredAtMillis"], results[0]["measuredAtMillis"]);
  }
  EXPECT_EQ(Counter("echoes_to_three"), 1);
}

TEST_F(LatencyProbeRigTest, ChangedNetworkSendsNothing) {
  json request = Batch({"10.88.1.1", "10.88.1.3"});
  // Only the request is changed, so it no longer matches the discovered network.
  request["networkIdentity"] = "linux-ffffffffffffffffffffffff";
  auto reply = Probe(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code(), "network_changed");
  EXPECT_EQ(Counter("echoes"), 0);
}

// 64 is also the largest number of profiles a request may have. The lost host holds up one worker
// until its own time limit, while the others go on with the rest of the queue.
TEST_F(LatencyProbeRigTest, FullBatchOfDistinctHosts) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= 64; ++i) hosts.push_back("10.88.1." + std::to_string(i));
  auto reply = Probe(Batch(hosts));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  const json& results = (*reply)["results"];
  ASSERT_EQ(results.size(), 64u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i]["status"], i == 1 ? "unknown" : "reachable") << hosts[i];
  }
  EXPECT_EQ(Counter("echoes"), 64);
}

TEST_F(LatencyProbeRigTest, WithoutIPv4OnTheUplinkEveryResolvedHostIsUnavailable) {
  // Names are resolved over IPv6 then.
  rig_->StartDns("fd00:88::1", {"--local=/test/", "--host-record=echo.lumitrove.test,10.88.1.4"});
  physical_.dns = {"fd00:88::1"};
  // With no source address EchoIPv4 gives up before it asks for a socket, which is why the counter
  // stays at zero.
  physical_.source_ipv4.clear();
  physical_.gateway4.clear();
  physical_.has_v4 = false;
  auto reply = Probe(Batch({"10.88.1.1", "echo.lumitrove.test"}));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  // A reason is written only for hosts that were not reachable, so this also checks the status.
  for (const json& entry : (*reply)["results"]) EXPECT_EQ(entry["reason"], "ping_unavailable");
  EXPECT_EQ(Counter("echoes"), 0);
}

}  // namespace
}  // namespace lumitrove::worker
