/*
 * Covers the status record's exact text, its round trip and its tolerance of odd input. The
 * expected strings fix the order of the keys and the absence of unset ones. The reading cases
 * separate a wrong field, which falls back to its default, from a wrong outer value, which fails
 * the decode.
 */
#include "rpc/tunnel_status.h"

#include <gtest/gtest.h>

namespace lumitrove::rpc::helper {
namespace {

TEST(StatusRecordTest, WritesOnlyTheKeysThatAreKnown) {
  EXPECT_EQ(*rpc::Encode(StatusRecord::Reset()),
            R"({"stage":"disconnected","detail":"Отключено","confirmed":true,"rxBytes":0,)"
            R"("txBytes":0,"lastHandshakeAtMillis":0})");
  // Starts from the same reset record, so the difference from the first text is just the five
  // optional keys, added after the fixed ones.
  StatusRecord full = StatusRecord::Reset();
  full.profile_id = "p<1>";
  full.request_id = "r";
  full.is_probe = true;
  full.network_identity = "linux-x";
  full.network_transport = "wifi";
  EXPECT_EQ(*rpc::Encode(full),
            R"({"stage":"disconnected","detail":"Отключено","confirmed":true,"rxBytes":0,)"
            R"("txBytes":0,"lastHandshakeAtMillis":0,"profileId":"p\u003c1\u003e","requestId":"r",)"
            R"("isProbe":true,"networkIdentity":"linux-x","networkTransport":"wifi"})");
}

TEST(StatusRecordTest, ReadsBackWhatItWrote) {
  // Values differ from the defaults where a lost key would otherwise go unnoticed: confirmed is
  // false, and is_probe is a set false and not an unset optional. diagnostics stays unset because
  // ReadJson does not restore it, and the comparison below covers every member.
  StatusRecord full;
  full.stage = Stage::kConnected;
  full.detail = "Туннель подключён";
  full.confirmed = false;
  full.rx_bytes = 18446744073709551615u;
  full.tx_bytes = 7;
  full.last_handshake_at_millis = -1;
  full.profile_id = "p";
  full.request_id = "r";
  full.is_probe = false;
  full.network_identity = "linux-x";
  full.network_transport = "ethernet";
  for (const StatusRecord& record : {StatusRecord{}, StatusRecord::Reset(), full}) {
    EXPECT_EQ(*rpc::Decode<StatusRecord>(*rpc::Encode(record)), record);
  }
  // Catches a stage that StageName writes but ReadJson does not recognise, since that one would
  // come back as kError.
  for (Stage stage : {Stage::kDisconnected, Stage::kPreparing, Stage::kConnecting,
                      Stage::kConnected, Stage::kError}) {
    StatusRecord s;
    s.stage = stage;
    EXPECT_EQ(rpc::Decode<StatusRecord>(*rpc::Encode(s))->stage, stage) << stage;
  }
}

TEST(StatusRecordTest, ReadsWhatIsMissingOrMistypedAsTheDefaults) {
  struct Case {
    const char* json;
    Stage stage;
    bool ok;
  };
  // A stage of the wrong type counts as absent and leaves kDisconnected, while an unknown string
  // gives kError. Keys match without case but stage names do not, so "Connected" is unknown. An
  // array or a bare string is refused, as the outer value must be an object.
  const Case cases[] = {
      {R"({})", Stage::kDisconnected, true},
      {R"({"stage":null,"detail":"x"})", Stage::kDisconnected, true},
      {R"({"stage":"connected"})", Stage::kConnected, true},
      {R"({"stage":"ready"})", Stage::kError, true},  // the application's stage, not the helper's
      {R"({"stage":"Connected"})", Stage::kError, true},
      {R"({"stage":""})", Stage::kError, true},
      {R"({"stage":1,"rxBytes":"5"})", Stage::kDisconnected, true},  // mistyped: as absent
      {R"({"stage":"connected","isProbe":"yes","rxBytes":-1})", Stage::kConnected, true},
      {R"([])", Stage::kDisconnected, false},
      {R"("connected")", Stage::kDisconnected, false},
  };
  for (const Case& c : cases) {
    auto record = rpc::Decode<StatusRecord>(c.json);
    ASSERT_EQ(record.ok(), c.ok) << c.json;
    // Cases meant to fail end here, since there is no record to look into.
    if (!record) continue;
    EXPECT_EQ(record->stage, c.stage) << c.json;
    EXPECT_TRUE(record->confirmed) << c.json;
    EXPECT_EQ(record->rx_bytes, 0u) << c.json;
    EXPECT_FALSE(record->is_probe.has_value()) << c.json;
  }
  EXPECT_EQ(rpc::Decode<StatusRecord>(R"({"stage":"connected"})")->detail, "");
}

}  // namespace
}  // namespace lumitrove::rpc::helper
