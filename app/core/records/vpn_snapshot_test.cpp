/*
 * Checks how status replies become snapshots: the stage names, the reading rule of each field, the
 * fallback to the request and the fixed snapshots. Replies are built as value maps and passed
 * through Read, with or without kConnectP1 as the request, so a field's source shows in the
 * result. The expected texts are spelt out rather than taken from the wire constants, so a changed
 * constant fails here.
 */
#include "app/core/records/vpn_snapshot.h"

#include <string>

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

using ui::Value;
using ui::ValueList;
using ui::ValueMap;

// Each field differs from its default, so a value taken from the request can be told from one that
// was never set.
const SnapshotRequest kConnectP1{.direct_reply = true,
                                 .requested_is_probe = false,
                                 .requested_profile_id = "p1",
                                 .requested_request_id = "r1"};

VpnConnectionSnapshot Read(ValueMap map, const SnapshotRequest& request = {}) {
  return VpnConnectionSnapshot::FromNative(Value(std::move(map)), request);
}

TEST(VpnConnectionSnapshot, ReplyThatIsNotAMapIsDisconnected) {
  // The last reply is a valid stage name, but bare text is no map. kConnectP1 is passed to prove
  // that nothing of the request leaks into the result.
  for (const Value& reply : {Value(), Value(ValueList{}), Value("connected")}) {
    const VpnConnectionSnapshot s = VpnConnectionSnapshot::FromNative(reply, kConnectP1);
    EXPECT_EQ(s, VpnConnectionSnapshot::Disconnected());
    EXPECT_EQ(s.detail, "Отключено");
    EXPECT_FALSE(s.profile_id || s.request_id || s.direct_reply);
  }
}

TEST(VpnConnectionSnapshot, StageNamesMatchExactly) {
  struct Case {
    Value stage;
    VpnConnectionStage expected;
  };
  // Differences in case or a leading space must not match, and a null stage is read like a missing
  // one.
  for (const Case& c : {Case{"connected", VpnConnectionStage::kConnected},
                        Case{"bootstrap", VpnConnectionStage::kBootstrap},
                        Case{"error", VpnConnectionStage::kError},
                        Case{"Connected", VpnConnectionStage::kDisconnected},
                        Case{" ready", VpnConnectionStage::kDisconnected},
                        Case{"connecting", VpnConnectionStage::kConnecting},  // recovering
                        Case{Value(), VpnConnectionStage::kDisconnected}}) {
    EXPECT_EQ(Read({{"stage", c.stage}}).stage, c.expected);
  }
  EXPECT_EQ(Read({}).stage, VpnConnectionStage::kDisconnected);
}

TEST(VpnConnectionSnapshot, FieldsFollowTheirReadingRules) {
  // One reply mixes usable and unusable members: "abc" gives the counter default 0, padded digits
  // still parse, 41.9 is truncated to 41, and the text "true" is not a boolean, so the request's
  // false is used.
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
  EXPECT_EQ(s.rx_bytes, 0);
  EXPECT_EQ(s.tx_bytes, 1900);
  EXPECT_EQ(s.last_handshake_at_millis, 1714557600000);
  EXPECT_EQ(s.probe_latency_ms, 41);
  // Only the latency has a lower bound; a negative measuring time is kept as it came.
  EXPECT_EQ(s.probe_measured_at_millis, -5);
  EXPECT_EQ(s.network_transport, NetworkTransportKind::kWifi);
  EXPECT_EQ(s.profile_id, "p1");
  EXPECT_EQ(s.request_id, "r1");
  EXPECT_EQ(s.network_identity, "linux-abc");
  EXPECT_EQ(s.is_probe, false);
  EXPECT_EQ(s.confirmed, true);
  EXPECT_TRUE(s.direct_reply);

  // Here the reply's own ids win over the request's, and the number 7 is taken as the text "7". A
  // latency of 0 and an empty identity become absent, not 0 and "".
  s = Read({{"profileId", "p2"}, {"requestId", 7}, {"probeLatencyMs", 0}, {"networkIdentity", ""}},
           kConnectP1);
  EXPECT_EQ(s.profile_id, "p2");
  EXPECT_EQ(s.request_id, "7");
  EXPECT_EQ(s.probe_latency_ms, std::nullopt);
  EXPECT_EQ(s.network_identity, std::nullopt);
  EXPECT_EQ(s.detail, "Отключено");
  EXPECT_FALSE(s.confirmed);

  // Both texts parse as numbers; -3 is then dropped by the minimum of 1.
  EXPECT_EQ(Read({{"probeLatencyMs", "-3"}}).probe_latency_ms, std::nullopt);
  EXPECT_EQ(Read({{"probeLatencyMs", "42"}}).probe_latency_ms, 42);
  // With an empty request there is nothing to fall back on, so ids missing from the reply stay
  // absent.
  s = Read({{"isProbe", true}});
  EXPECT_EQ(s.is_probe, true);
  EXPECT_FALSE(s.profile_id || s.request_id);
  EXPECT_EQ(Read({{"networkTransport", 5}}).network_transport, NetworkTransportKind::kUnknown);
}

TEST(VpnConnectionSnapshot, DiagnosticsOnlyWithTheErrorStage) {
  const Value diagnostics = ValueMap{{"schemaVersion", 1}, {"reasonCode", "network_failed"}};
  VpnConnectionSnapshot s = Read({{"stage", "error"}, {"diagnostics", diagnostics}});
  ASSERT_TRUE(s.diagnostics);
  // The index relies on the order of the diagnostics' lines, so a line inserted before the reason
  // breaks this check.
  EXPECT_EQ(s.diagnostics->lines()[12], "Причина: сеть недоступна");
  EXPECT_FALSE(Read({{"stage", "connected"}, {"diagnostics", diagnostics}}).diagnostics);
  EXPECT_FALSE(Read({{"stage", "Error"}, {"diagnostics", diagnostics}}).diagnostics);
  // The stage is right this time, but a schema version of 2 must yield no diagnostics at all.
  EXPECT_FALSE(
      Read({{"stage", "error"}, {"diagnostics", ValueMap{{"schemaVersion", 2}}}}).diagnostics);
}

TEST(VpnConnectionSnapshot, FixedSnapshots) {
  EXPECT_EQ(VpnConnectionSnapshot::ProfileMissing().stage, VpnConnectionStage::kError);
  EXPECT_EQ(VpnConnectionSnapshot::ProfileMissing().detail, "Профиль этой локации не найден");
  EXPECT_EQ(VpnConnectionSnapshot::NoTunnelModule().detail, "VPN-модуль недоступен в этой сборке");
  // Looks up index 6 of the name table, which catches a table shifted against the enum.
  EXPECT_EQ(VpnConnectionStageName(VpnConnectionStage::kDisconnecting), "disconnecting");
}

}  // namespace
}  // namespace lumitrove::app
