/*
 * Checks the traffic text in two tables and one single case: byte counts against their unit and
 * rounding, tunnel stages against whether the counters are shown at all, and a sum too large for
 * 64 bits. The expected texts are exact, including the decimal comma and the unit.
 */
#include "app/screens/shell/profile_traffic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lumitrove::app {
namespace {

struct BytesCase {
  const char* name;
  int64_t bytes;
  const char* text;
};

class FormatTrafficBytesTest : public testing::TestWithParam<BytesCase> {};

TEST_P(FormatTrafficBytesTest, WritesTheLargestUnitBelow1024) {
  EXPECT_EQ(FormatTrafficBytes(GetParam().bytes), GetParam().text);
}

constexpr int64_t kKiB = 1024;
constexpr int64_t kTiB = kKiB * kKiB * kKiB * kKiB;

// The megabyte row shows a half going up: 5.25 MiB is 52.5 tenths, rounded to 53, so 5,3. The
// largest count becomes 2^63 as a double, and divided by 2^40 that is 2^23 = 8388608. The last
// argument turns each row's name into the test's suffix, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Units, FormatTrafficBytesTest,
    testing::Values(BytesCase{"Zero", 0, "0 Б"}, BytesCase{"Negative", -5, "0 Б"},
                    BytesCase{"Bytes", 512, "512 Б"},
                    BytesCase{"JustBelowAKilobyte", 1023, "1023 Б"},
                    BytesCase{"OneDecimalBelowTen", 1536, "1,5 КБ"},
                    BytesCase{"WholeFromTen", 10240, "10 КБ"},
                    // 1023.999 KiB rounds up in its own unit; it does not move to the next.
                    BytesCase{"RoundsWithinItsUnit", 1048575, "1024 КБ"},
                    BytesCase{"Megabytes", 5 * kKiB* kKiB + kKiB* kKiB / 4, "5,3 МБ"},
                    BytesCase{"TerabytesAreTheLastUnit", 5 * kTiB* kKiB, "5120 ТБ"},
                    BytesCase{"Largest", std::numeric_limits<int64_t>::max(), "8388608 ТБ"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StageTrafficCase {
  const char* name;
  VpnConnectionStage stage;
  const char* text;
};

class TrafficTextTest : public testing::TestWithParam<StageTrafficCase> {};

// The counters a status carries are shown only while it describes a tunnel that is there: a
// failed connect's status still carries what its device counted before it was removed.
TEST_P(TrafficTextTest, CountsOnlyTheTunnelTheStatusDescribes) {
  VpnConnectionSnapshot snapshot = VpnConnectionSnapshot::Disconnected();
  snapshot.stage = GetParam().stage;
  // The same counters, 266 + 512 = 778, go with each stage, so the stage alone decides the text.
  snapshot.rx_bytes = 266;
  snapshot.tx_bytes = 512;
  EXPECT_EQ(TrafficText(snapshot), GetParam().text);
  // Zero traffic reads the same in a stage that is up and in one that is not.
  snapshot.rx_bytes = snapshot.tx_bytes = 0;
  EXPECT_EQ(TrafficText(snapshot), "0 Б");
}

INSTANTIATE_TEST_SUITE_P(
    Stages, TrafficTextTest,
    testing::Values(StageTrafficCase{"Connected", VpnConnectionStage::kConnected, "778 Б"},
                    StageTrafficCase{"Ready", VpnConnectionStage::kReady, "778 Б"},
                    StageTrafficCase{"Recovering", VpnConnectionStage::kConnecting, "778 Б"},
                    StageTrafficCase{"FailedConnect", VpnConnectionStage::kError, "0 Б"},
                    StageTrafficCase{"Disconnected", VpnConnectionStage::kDisconnected, "0 Б"},
                    StageTrafficCase{"Preparing", VpnConnectionStage::kPreparing, "0 Б"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficTextSumTest, CountersNearTheTopDoNotWrap) {
  VpnConnectionSnapshot snapshot = VpnConnectionSnapshot::Disconnected();
  snapshot.stage = VpnConnectionStage::kConnected;
  // Here rx exceeds the maximum minus 512, so the sum is held at the maximum and reads like the
  // largest row of the table above.
  snapshot.rx_bytes = std::numeric_limits<int64_t>::max();
  snapshot.tx_bytes = 512;
  EXPECT_EQ(TrafficText(snapshot), "8388608 ТБ");
}

}  // namespace
}  // namespace lumitrove::app
