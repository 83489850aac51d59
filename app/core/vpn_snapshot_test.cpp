/*
 * Checks how VpnConnectionSnapshot::fromNative reads replies: the fallback for a reply that is not
 * a map, exact stage names, the conversion rule of each field, and diagnostics tied to the error
 * stage. Most cases go through Read, which wraps a map literal, with or without a request to fall
 * back on. The last test covers the fixed snapshots and the stage name lookup.
 */
#include "app/core/vpn_snapshot.h"

#include <string>

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

using ui::Value;
using ui::ValueList;
using ui::ValueMap;

// Sets every member of the request, so a test can tell a value taken from here from a default.
// requestedIsProbe is false rather than absent for the same reason.
const SnapshotRequest kConnectP1{.directReply = true,
                                 .requestedIsProbe = false,
                                 .requestedProfileId = "p1",
                                 .requestedRequestId = "r1"};

VpnConnectionSnapshot Read(ValueMap map, const SnapshotRequest& request = {}) {
  return VpnConnectionSnapshot::fromNative(Value(std::move(map)), request);
}

TEST(VpnConnectionSnapshot, ReplyThatIsNotAMapIsDisconnected) {
  // The text "connected" is a stage name, yet as a bare value it is still not a map.
  for (const Value& reply : {Value(), Value(ValueList{}), Value("connected")}) {
    const VpnConnectionSnapshot s = VpnConnectionSnapshot::fromNative(reply, kConnectP1);
    EXPECT_EQ(s, VpnConnectionSnapshot::disconnected());
    EXPECT_EQ(s.detail, "Отключено");
    EXPECT_FALSE(s.profileId || s.requestId || s.directReply);
  }
}

TEST(VpnConnectionSnapshot, StageNamesMatchExactly) {
  struct Case {
    Value stage;
    VpnConnectionStage expected;
  };
  // Letter case and padding both matter, unlike in the ids, which are trimmed. A null stage reads
  // like a missing one.
  for (const Case& c :
       {Case{"connected", VpnConnectionStage::connected},
        Case{"bootstrap", VpnConnectionStage::bootstrap}, Case{"error", VpnConnectionStage::error},
        Case{"Connected", VpnConnectionStage::disconnected},
        Case{" ready", VpnConnectionStage::disconnected},
        Case{"connecting", VpnConnectionStage::disconnected},
        Case{Value(), VpnConnectionStage::disconnected}}) {
    EXPECT_EQ(Read({{"stage", c.stage}}).stage, c.expected);
  }
  EXPECT_EQ(Read({}).stage, VpnConnectionStage::disconnected);
}

TEST(VpnConnectionSnapshot, FieldsFollowTheirReadingRules) {
  // One reply, one rule per member: "abc" is no number and gives 0, 1.9e3 gives 1900, padded
  // digits are still read, and 41.9 is cut to 41. The blank profileId, the missing requestId and
  // the textual isProbe all fall back to kConnectP1.
  VpnConnectionSnapshot s = Read({{"stage", "connected"},
                                  {"detail", "Подключено"},
                                  {"rxBytes", "abc"},
                                  {"txBytes", 1.9e3},
                                  {"lastHandshakeAtMillis", " 1714557600000 "},
                                  {"probeLatencyMs", 41.9},
                                  {"probeMeasuredAtMillis", -5},
                                  {"networkTransport", " WiFi "},
                                  {"profileId", " "},
                                  {"networkIdentity", " linux-abc "},
                                  {"isProbe", "true"},
                                  {"confirmed", true}},
                                 kConnectP1);
  EXPECT_EQ(s.detail, "Подключено");
  EXPECT_EQ(s.rxBytes, 0);
  EXPECT_EQ(s.txBytes, 1900);
  EXPECT_EQ(s.lastHandshakeAtMillis, 1714557600000);
  EXPECT_EQ(s.probeLatencyMs, 41);
  // Only the latency has a lower limit; a negative time of measurement is kept.
  EXPECT_EQ(s.probeMeasuredAtMillis, -5);
  EXPECT_EQ(s.networkTransport, NetworkTransportKind::wifi);
  EXPECT_EQ(s.profileId, "p1");
  EXPECT_EQ(s.requestId, "r1");
  EXPECT_EQ(s.networkIdentity, "linux-abc");
  EXPECT_EQ(s.isProbe, false);
  EXPECT_EQ(s.confirmed, true);
  EXPECT_TRUE(s.directReply);

  // Ids in the reply win over the request, and the number 7 is read as the text "7".
  s = Read({{"profileId", "p2"}, {"requestId", 7}, {"probeLatencyMs", 0}, {"networkIdentity", ""}},
           kConnectP1);
  EXPECT_EQ(s.profileId, "p2");
  EXPECT_EQ(s.requestId, "7");
  EXPECT_EQ(s.probeLatencyMs, std::nullopt);
  EXPECT_EQ(s.networkIdentity, std::nullopt);
  EXPECT_EQ(s.detail, "Отключено");
  // Tests that the optional is absent, since the reply has no such member and the request offers
  // no fallback for it.
  EXPECT_FALSE(s.confirmed);

  EXPECT_EQ(Read({{"probeLatencyMs", "-3"}}).probeLatencyMs, std::nullopt);
  EXPECT_EQ(Read({{"probeLatencyMs", "42"}}).probeLatencyMs, 42);
  s = Read({{"isProbe", true}});
  EXPECT_EQ(s.isProbe, true);
  EXPECT_FALSE(s.profileId || s.requestId);
  EXPECT_EQ(Read({{"networkTransport", 5}}).networkTransport, NetworkTransportKind::unknown);
}

TEST(VpnConnectionSnapshot, DiagnosticsOnlyWithTheErrorStage) {
  const Value diagnostics = ValueMap{{"schemaVersion", 1}, {"reasonCode", "network_failed"}};
  VpnConnectionSnapshot s = Read({{"stage", "error"}, {"diagnostics", diagnostics}});
  ASSERT_TRUE(s.diagnostics);
  EXPECT_EQ(s.diagnostics->lines()[12], "Причина: сеть недоступна");
  EXPECT_FALSE(Read({{"stage", "connected"}, {"diagnostics", diagnostics}}).diagnostics);
  // "Error" reads as `disconnected`, so the diagnostics go with it.
  EXPECT_FALSE(Read({{"stage", "Error"}, {"diagnostics", diagnostics}}).diagnostics);
  // The stage is right here, but diagnostics with schemaVersion 2 are not accepted and the field
  // stays absent.
  EXPECT_FALSE(
      Read({{"stage", "error"}, {"diagnostics", ValueMap{{"schemaVersion", 2}}}}).diagnostics);
}

TEST(VpnConnectionSnapshot, FixedSnapshots) {
  EXPECT_EQ(VpnConnectionSnapshot::ProfileMissing().stage, VpnConnectionStage::error);
  EXPECT_EQ(VpnConnectionSnapshot::ProfileMissing().detail, "Профиль этой локации не найден");
  EXPECT_EQ(VpnConnectionSnapshot::NoTunnelModule().detail, "VPN-модуль недоступен в этой сборке");
  EXPECT_EQ(VpnConnectionStageName(VpnConnectionStage::disconnecting), "disconnecting");
}

}  // namespace
}  // namespace lumitrove::app
