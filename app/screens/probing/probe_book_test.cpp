#include "app/screens/probing/probe_book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "app/screens/testing/locations.h"

namespace lumitrove::app {
namespace {

using testing::Fingerprint;
using testing::Location;

const PhysicalNetworkContext kWifi{"net-1", NetworkTransportKind::wifi};
const PhysicalNetworkContext kCable{"net-1", NetworkTransportKind::ethernet};
const PhysicalNetworkContext kOtherWifi{"net-2", NetworkTransportKind::wifi};
const PhysicalNetworkContext kUnidentified{"unknown", NetworkTransportKind::wifi};
const Instant kMeasured = InstantFromMillis(1'700'000'000'000);

PingProbeResult Reachable(int64_t ping, NetworkTransportKind network = NetworkTransportKind::wifi) {
  PingProbeResult result = PingProbeResult::blank(network);
  result.state = PingProbeState::reachable;
  result.pingMs = ping;
  result.checkedAt = kMeasured;
  return result;
}

// A book on kWifi holding a reachable result of 30 ms for "a".
class ProbeBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    book_.adoptNetworkContext(kWifi, list_);
    list_ = {Location("a"), Location("b")};
    book_.rememberProbe(list_, "a", Reachable(30));
    list_[0] = book_.locationWithProbe(list_[0], Reachable(30));
  }

  ProbeBook book_;
  std::vector<LocationModel> list_;
};

TEST_F(ProbeBookTest, NetworkChangesClearResults) {
  struct Case {
    const char* name;
    PhysicalNetworkContext next;
    bool changed;
    bool known;
  } cases[] = {
      {"same network", kWifi, false, true},        {"same identity over cable", kCable, true, true},
      {"another network", kOtherWifi, true, true}, {"unidentified", kUnidentified, false, false},
      {"nothing read", {}, false, false},
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<LocationModel> list = list_;
    EXPECT_EQ(book_.adoptNetworkContext(c.next, list), c.changed) << c.name;
    EXPECT_EQ(book_.probeContextKnown(), c.known) << c.name;
    EXPECT_EQ(book_.cache().empty(), c.changed) << c.name;
    EXPECT_EQ(list[0].pingMs.has_value(), !c.changed) << c.name;
    // An unidentified network keeps the last known one as the network results belong to.
    EXPECT_EQ(book_.networkTransport(), c.known ? c.next.transport : kWifi.transport) << c.name;
  }
}

TEST(ProbeBookStartTest, TheFirstKnownNetworkIsNoChange) {
  ProbeBook book;
  std::vector<LocationModel> list;
  EXPECT_FALSE(book.adoptNetworkContext(kUnidentified, list));
  EXPECT_TRUE(book.networkIdentity().empty());
  EXPECT_FALSE(book.adoptNetworkContext(kWifi, list));
  EXPECT_EQ(book.networkIdentity(), "net-1");
}

TEST_F(ProbeBookTest, ANewListKeepsWhatStillAppliesToIt) {
  LocationModel checking = book_.locationWithProbe(list_[1], [] {
    PingProbeResult r = PingProbeResult::blank(NetworkTransportKind::wifi);
    r.state = PingProbeState::checking;
    return r;
  }());
  const std::vector<LocationModel> previous = {list_[0], checking};

  // Same configuration and network: the previous state stays, a running check included.
  auto merged =
      book_.prepareLocations(previous, {Location("a"), Location("b")}, NetworkTransportKind::wifi);
  EXPECT_EQ(merged[0].pingMs, 30);
  EXPECT_EQ(merged[1].probeState, PingProbeState::checking);

  // A changed configuration loses its result, in memory too.
  merged = book_.prepareLocations(previous, {Location("a", "awg", 2)}, NetworkTransportKind::wifi);
  EXPECT_EQ(merged[0].probeState, PingProbeState::unknown);
  EXPECT_FALSE(merged[0].pingMs);
  merged = book_.prepareLocations({}, {Location("a")}, NetworkTransportKind::wifi);
  EXPECT_FALSE(merged[0].pingMs) << "the cached entry went with the old configuration";
}

TEST_F(ProbeBookTest, CachedResultsApplyToTheirOwnConfiguration) {
  // Fresh list, no previous location: the cache decides.
  auto merged =
      book_.prepareLocations({}, {Location("a"), Location("b")}, NetworkTransportKind::wifi);
  EXPECT_EQ(merged[0].pingMs, 30);
  EXPECT_EQ(merged[0].probeNetwork, NetworkTransportKind::wifi);
  EXPECT_TRUE(merged[0].isProbeContextCurrent);
  EXPECT_EQ(merged[1].probeState, PingProbeState::unknown);

  // Another transport has its own part of the cache.
  merged = book_.prepareLocations({}, {Location("a")}, NetworkTransportKind::ethernet);
  EXPECT_FALSE(merged[0].pingMs);
  EXPECT_EQ(merged[0].probeNetwork, NetworkTransportKind::ethernet);

  // A previous location measured on another transport takes the cache of this one.
  merged = book_.prepareLocations({list_[0]}, {Location("a")}, NetworkTransportKind::ethernet);
  EXPECT_FALSE(merged[0].pingMs);

  // The same endpoint with another runtime configuration is another configuration.
  merged = book_.prepareLocations({}, {Location("a", "awg", 3)}, NetworkTransportKind::wifi);
  EXPECT_FALSE(merged[0].pingMs);
}

TEST_F(ProbeBookTest, OnlyAnsweredProbesAreRemembered) {
  PingProbeResult unreachable = PingProbeResult::blank(NetworkTransportKind::wifi);
  unreachable.state = PingProbeState::unreachable;
  book_.rememberProbe(list_, "b", PingProbeResult::blank(NetworkTransportKind::wifi));
  book_.rememberProbe(list_, "gone", Reachable(10));
  EXPECT_EQ(book_.cache().at(NetworkTransportKind::wifi).size(), 1u);
  book_.rememberProbe(list_, "b", unreachable);
  EXPECT_EQ(book_.cache().at(NetworkTransportKind::wifi).size(), 2u);
  book_.forget(NetworkTransportKind::wifi, "a");
  EXPECT_EQ(book_.cache().at(NetworkTransportKind::wifi).count("a"), 0u);
}

TEST_F(ProbeBookTest, CacheTextRoundTripsByFingerprint) {
  LocationModel unsigned_b = Location("b");
  unsigned_b.configFingerprint.reset();
  book_.rememberProbe({unsigned_b}, "b", Reachable(12));
  const std::string text = book_.CacheText();
  EXPECT_EQ(
      Json::parse(text),
      Json::parse(
          R"({"version":4,"method":"icmp","networkIdentity":"net-1","results":{"wifi":{"a":{"state":"reachable","pingMs":30,"checkedAt":1700000000000,"configFingerprint":")" +
          Fingerprint('a') + R"("}}}})"));

  ProbeBook restarted;
  std::vector<LocationModel> none;
  restarted.adoptNetworkContext(kWifi, none);
  restarted.LoadCacheText(text);
  auto merged = restarted.prepareLocations({}, {Location("a"), Location("a", "awg", 2, 'c')},
                                           NetworkTransportKind::wifi);
  EXPECT_EQ(merged[0].pingMs, 30);
  EXPECT_EQ(merged[0].probedAt, kMeasured);
  EXPECT_FALSE(merged[1].pingMs) << "another fingerprint";
}

TEST(ProbeBookCacheTest, StoredTextLoadsOnlyForThisNetwork) {
  const std::string fp = Fingerprint('a');
  auto text = [&](const std::string& head, const std::string& results) {
    return "{" + head + ",\"results\":" + results + "}";
  };
  const std::string good_head = R"("version":4,"method":"icmp","networkIdentity":"net-1")";
  const std::string entry =
      R"({"state":"reachable","pingMs":"25","checkedAt":1700000000000,"configFingerprint":")" +
      std::string(64, 'A') + "\"}";
  struct Case {
    const char* name;
    std::string text;
    std::optional<int64_t> ping_on_wifi;  // what location "a" shows afterwards
    bool on_unknown = false;              // loaded under the transport `unknown` instead
  } cases[] = {
      {"good", text(good_head, R"({" WiFi ":{"a":)" + entry + "}}"), 25},
      {"version 3",
       text(R"("version":3,"method":"icmp","networkIdentity":"net-1")",
            R"({"wifi":{"a":)" + entry + "}}"),
       std::nullopt},
      {"another method",
       text(R"("version":4,"method":"tcp","networkIdentity":"net-1")",
            R"({"wifi":{"a":)" + entry + "}}"),
       std::nullopt},
      {"another network",
       text(R"("version":4,"method":"icmp","networkIdentity":"net-2")",
            R"({"wifi":{"a":)" + entry + "}}"),
       std::nullopt},
      {"results not an object", text(good_head, "[]"), std::nullopt},
      {"a stored check",
       text(good_head, R"({"wifi":{"a":{"state":"checking","configFingerprint":")" + fp + "\"}}}"),
       std::nullopt},
      {"no valid fingerprint",
       text(good_head,
            R"({"wifi":{"a":{"state":"reachable","pingMs":9,"configFingerprint":"abc"}}})"),
       std::nullopt},
      {"unmatched transport", text(good_head, R"({"satellite":{"a":)" + entry + "}}"), std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    ProbeBook book;
    std::vector<LocationModel> none;
    book.adoptNetworkContext(kWifi, none);
    book.LoadCacheText(c.text);
    auto merged = book.prepareLocations({}, {Location("a")}, NetworkTransportKind::wifi);
    EXPECT_EQ(merged[0].pingMs, c.ping_on_wifi) << c.name;
    merged = book.prepareLocations({}, {Location("a")}, NetworkTransportKind::unknown);
    EXPECT_EQ(merged[0].pingMs.has_value(), c.on_unknown) << c.name;
  }
}

TEST(ProbeBookCacheTest, NumbersBeyondWhatTheyCanHoldAreAbsent) {
  auto read = [](const std::string& ping, const std::string& checked) {
    return PingProbeResult::fromJson(
        Json::parse(R"({"state":"reachable","pingMs":)" + ping + R"(,"checkedAt":)" + checked +
                    R"(,"configFingerprint":")" + Fingerprint('a') + "\"}"),
        NetworkTransportKind::wifi);
  };
  // Above the 64-bit range, and milliseconds beyond what a time in microseconds holds.
  std::optional<PingProbeResult> beyond = read("18446744073709551615", "9223372036854775807");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->pingMs, std::nullopt);
  EXPECT_EQ(beyond->checkedAt, std::nullopt);
  std::optional<PingProbeResult> edge = read("9223372036854775807", "-9223372036854775");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->pingMs, std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(edge->checkedAt);
  EXPECT_EQ(MillisSinceEpoch(*edge->checkedAt), -9223372036854775);
}

TEST_F(ProbeBookTest, UndecodableTextEmptiesTheCache) {
  book_.LoadCacheText(R"({"version":3})");
  EXPECT_FALSE(book_.cache().empty());
  book_.LoadCacheText("{not json");
  EXPECT_TRUE(book_.cache().empty());
  EXPECT_EQ(Json::parse(book_.CacheText())["results"], Json::object());
}

}  // namespace
}  // namespace lumitrove::app
