/*
 * Tests which ping results a probe book keeps or drops when the network changes, a new location
 * list arrives or cache text is loaded. The fixture seeds a book with one Wi-Fi result for "a";
 * tests then adopt another network, merge lists through PrepareLocations or load text, and check
 * the resulting rows and cache(). Where text goes into a new book, the network is adopted before
 * LoadCacheText, because the stored network identity has to match the book's. One test needs no
 * book and reads single JSON entries at the limits of the number types.
 */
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

const PhysicalNetworkContext kWifi{"net-1", NetworkTransportKind::kWifi};
// Has the identity of kWifi but another transport, so a test can tell whether the transport alone
// counts as a change.
const PhysicalNetworkContext kCable{"net-1", NetworkTransportKind::kEthernet};
const PhysicalNetworkContext kOtherWifi{"net-2", NetworkTransportKind::kWifi};
// The identity "unknown" stands for a network that could not be identified, even though its
// transport is given.
const PhysicalNetworkContext kUnidentified{"unknown", NetworkTransportKind::kWifi};
const Instant kMeasured = InstantFromMillis(1'700'000'000'000);

// The result carries no fingerprint. The one that the round-trip test finds in the cache text
// comes from the location list given to RememberProbe.
PingProbeResult Reachable(int64_t ping,
                          NetworkTransportKind network = NetworkTransportKind::kWifi) {
  PingProbeResult result = PingProbeResult::Blank(network);
  result.state = PingProbeState::kReachable;
  result.ping_ms = ping;
  result.checked_at = kMeasured;
  return result;
}

// A book on kWifi holding a reachable result of 30 ms for "a".
class ProbeBookTest : public ::testing::Test {
 protected:
  // A test may call this again in mid-run: adopting kWifi brings the book back from whatever
  // network the last case left, and the list is rebuilt after that.
  void SetUp() override {
    book_.AdoptNetworkContext(kWifi, list_);
    list_ = {Location("a"), Location("b")};
    // The result has to go to two places: RememberProbe fills the book's cache, while
    // LocationWithProbe returns the row that shows it. The tests check the two separately.
    book_.RememberProbe(list_, "a", Reachable(30));
    list_[0] = book_.LocationWithProbe(list_[0], Reachable(30));
  }

  ProbeBook book_;
  std::vector<LocationModel> list_;
};

// A change of identity or of transport empties the cache and the rows together. Losing sight of
// the network is not a change: the results stay, and ProbeContextKnown() turns false until a
// network is identified again.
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
    // Every case starts again from net-1 on Wi-Fi with the 30 ms result, since the case before may
    // have cleared it.
    SetUp();
    // AdoptNetworkContext clears the rows of the list it is given, so the case works on a copy.
    std::vector<LocationModel> list = list_;
    EXPECT_EQ(book_.AdoptNetworkContext(c.next, list), c.changed) << c.name;
    EXPECT_EQ(book_.ProbeContextKnown(), c.known) << c.name;
    EXPECT_EQ(book_.cache().empty(), c.changed) << c.name;
    EXPECT_EQ(list[0].ping_ms.has_value(), !c.changed) << c.name;
    // An unidentified network keeps the last known one as the network results belong to.
    EXPECT_EQ(book_.NetworkTransport(), c.known ? c.next.transport : kWifi.transport) << c.name;
  }
}

// An unidentified network leaves the identity empty, and the first identified one has no earlier
// network to differ from. Both calls therefore return false.
TEST(ProbeBookStartTest, TheFirstKnownNetworkIsNoChange) {
  ProbeBook book;
  std::vector<LocationModel> list;
  EXPECT_FALSE(book.AdoptNetworkContext(kUnidentified, list));
  EXPECT_TRUE(book.NetworkIdentity().empty());
  EXPECT_FALSE(book.AdoptNetworkContext(kWifi, list));
  EXPECT_EQ(book.NetworkIdentity(), "net-1");
}

TEST_F(ProbeBookTest, ANewListKeepsWhatStillAppliesToIt) {
  // A row for "b" with a check under way and no ping. It is never passed to RememberProbe, so the
  // merge below has to take its state from the previous list.
  LocationModel checking = book_.LocationWithProbe(list_[1], [] {
    PingProbeResult r = PingProbeResult::Blank(NetworkTransportKind::kWifi);
    r.state = PingProbeState::kChecking;
    return r;
  }());
  const std::vector<LocationModel> previous = {list_[0], checking};

  // Same configuration and network: the previous state stays, a running check included.
  auto merged =
      book_.PrepareLocations(previous, {Location("a"), Location("b")}, NetworkTransportKind::kWifi);
  EXPECT_EQ(merged[0].ping_ms, 30);
  EXPECT_EQ(merged[1].probe_state, PingProbeState::kChecking);

  // A changed configuration loses its result, in memory too.
  merged = book_.PrepareLocations(previous, {Location("a", "awg", 2)}, NetworkTransportKind::kWifi);
  EXPECT_EQ(merged[0].probe_state, PingProbeState::kUnknown);
  EXPECT_FALSE(merged[0].ping_ms);
  // This goes back to the first configuration without a previous list. Had the merge before it
  // left the cached entry in place, the row would show 30 ms again.
  merged = book_.PrepareLocations({}, {Location("a")}, NetworkTransportKind::kWifi);
  EXPECT_FALSE(merged[0].ping_ms) << "the cached entry went with the old configuration";
}

// An entry is found by transport and profile id, and applies only to the configuration it was
// taken for. The seeded entry belongs to Wi-Fi and the default configuration of "a", so changing
// either one leaves the row without a ping.
TEST_F(ProbeBookTest, CachedResultsApplyToTheirOwnConfiguration) {
  // Fresh list, no previous location: the cache decides.
  auto merged =
      book_.PrepareLocations({}, {Location("a"), Location("b")}, NetworkTransportKind::kWifi);
  EXPECT_EQ(merged[0].ping_ms, 30);
  EXPECT_EQ(merged[0].probe_network, NetworkTransportKind::kWifi);
  EXPECT_TRUE(merged[0].is_probe_context_current);
  EXPECT_EQ(merged[1].probe_state, PingProbeState::kUnknown);

  // Another transport has its own part of the cache.
  merged = book_.PrepareLocations({}, {Location("a")}, NetworkTransportKind::kEthernet);
  EXPECT_FALSE(merged[0].ping_ms);
  EXPECT_EQ(merged[0].probe_network, NetworkTransportKind::kEthernet);

  // A previous location measured on another transport takes the cache of this one.
  merged = book_.PrepareLocations({list_[0]}, {Location("a")}, NetworkTransportKind::kEthernet);
  EXPECT_FALSE(merged[0].ping_ms);

  // The same endpoint with another runtime configuration is another configuration.
  merged = book_.PrepareLocations({}, {Location("a", "awg", 3)}, NetworkTransportKind::kWifi);
  EXPECT_FALSE(merged[0].ping_ms);
}

TEST_F(ProbeBookTest, OnlyAnsweredProbesAreRemembered) {
  PingProbeResult unreachable = PingProbeResult::Blank(NetworkTransportKind::kWifi);
  unreachable.state = PingProbeState::kUnreachable;
  book_.RememberProbe(list_, "b", PingProbeResult::Blank(NetworkTransportKind::kWifi));
  book_.RememberProbe(list_, "gone", Reachable(10));
  // Only "a" is there: the blank result for "b" has the state unknown, and "gone" is not in list_.
  EXPECT_EQ(book_.cache().at(NetworkTransportKind::kWifi).size(), 1u);
  // Unreachable is an outcome even without a ping, so it is stored and the count goes from 1 to 2.
  book_.RememberProbe(list_, "b", unreachable);
  EXPECT_EQ(book_.cache().at(NetworkTransportKind::kWifi).size(), 2u);
  // The entry for "b" stays behind, so at() in the next line still finds a Wi-Fi part to look in.
  book_.Forget(NetworkTransportKind::kWifi, "a");
  EXPECT_EQ(book_.cache().at(NetworkTransportKind::kWifi).count("a"), 0u);
}

TEST_F(ProbeBookTest, CacheTextRoundTripsByFingerprint) {
  // Without a fingerprint a stored result could not be matched after a restart. The result for "b"
  // is remembered in the book but left out of the expected text below.
  LocationModel unsigned_b = Location("b");
  unsigned_b.config_fingerprint.reset();
  book_.RememberProbe({unsigned_b}, "b", Reachable(12));
  const std::string text = book_.CacheText();
  EXPECT_EQ(
      Json::parse(text),
      Json::parse(
          R"({"version":4,"method":"icmp","networkIdentity":"net-1","results":{"wifi":{"a":{"state":"reachable","pingMs":30,"checkedAt":1700000000000,"configFingerprint":")" +
          Fingerprint('a') + R"("}}}})"));

  // Stands for the next run of the application: nothing in memory, and only the text to go by.
  ProbeBook restarted;
  std::vector<LocationModel> none;
  restarted.AdoptNetworkContext(kWifi, none);
  restarted.LoadCacheText(text);
  // Both rows have the id "a" and so lead to the same entry. Only the first has the fingerprint
  // stored with it.
  auto merged = restarted.PrepareLocations({}, {Location("a"), Location("a", "awg", 2, 'c')},
                                           NetworkTransportKind::kWifi);
  EXPECT_EQ(merged[0].ping_ms, 30);
  EXPECT_EQ(merged[0].probed_at, kMeasured);
  EXPECT_FALSE(merged[1].ping_ms) << "another fingerprint";
}

TEST(ProbeBookCacheTest, StoredTextLoadsOnlyForThisNetwork) {
  const std::string fp = Fingerprint('a');
  auto text = [&](const std::string& head, const std::string& results) {
    return "{" + head + ",\"results\":" + results + "}";
  };
  const std::string good_head = R"("version":4,"method":"icmp","networkIdentity":"net-1")";
  // The ping is text instead of a number and the fingerprint is in upper case. Both must be
  // accepted: "25" is read as 25, and the letters are lowered before they are compared.
  const std::string entry =
      R"({"state":"reachable","pingMs":"25","checkedAt":1700000000000,"configFingerprint":")" +
      std::string(64, 'A') + "\"}";
  // The good text writes its transport as " WiFi ", so case and outer spaces must not matter.
  // "satellite" matches no transport, and its entry is kept under `unknown` instead of being lost.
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
    book.AdoptNetworkContext(kWifi, none);
    book.LoadCacheText(c.text);
    auto merged = book.PrepareLocations({}, {Location("a")}, NetworkTransportKind::kWifi);
    EXPECT_EQ(merged[0].ping_ms, c.ping_on_wifi) << c.name;
    // The second look shows that a refused text left nothing under `unknown` either.
    merged = book.PrepareLocations({}, {Location("a")}, NetworkTransportKind::kUnknown);
    EXPECT_EQ(merged[0].ping_ms.has_value(), c.on_unknown) << c.name;
  }
}

TEST(ProbeBookCacheTest, NumbersBeyondWhatTheyCanHoldAreAbsent) {
  auto read = [](const std::string& ping, const std::string& checked) {
    return PingProbeResult::FromJson(
        Json::parse(R"({"state":"reachable","pingMs":)" + ping + R"(,"checkedAt":)" + checked +
                    R"(,"configFingerprint":")" + Fingerprint('a') + "\"}"),
        NetworkTransportKind::kWifi);
  };
  // Above the 64-bit range, and milliseconds beyond what a time in microseconds holds.
  std::optional<PingProbeResult> beyond = read("18446744073709551615", "9223372036854775807");
  ASSERT_TRUE(beyond);
  // Cast to a signed 64-bit number this value would be -1. The ping is dropped, but the entry
  // itself survives.
  EXPECT_EQ(beyond->ping_ms, std::nullopt);
  // This one fits in 64 bits, but as microseconds it would need a thousand times that range.
  EXPECT_EQ(beyond->checked_at, std::nullopt);
  // The last values that still fit: the largest signed 64-bit ping, and the earliest time whose
  // microseconds do not overflow.
  std::optional<PingProbeResult> edge = read("9223372036854775807", "-9223372036854775");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->ping_ms, std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(edge->checked_at);
  EXPECT_EQ(MillisSinceEpoch(*edge->checked_at), -9223372036854775);
}

TEST_F(ProbeBookTest, UndecodableTextEmptiesTheCache) {
  // Text that parses but has the wrong version leaves the present entries alone, unlike the text
  // below, which does not parse.
  book_.LoadCacheText(R"({"version":3})");
  EXPECT_FALSE(book_.cache().empty());
  book_.LoadCacheText("{not json");
  EXPECT_TRUE(book_.cache().empty());
  // An emptied cache still writes "results" as an object, not as null.
  EXPECT_EQ(Json::parse(book_.CacheText())["results"], Json::object());
}

}  // namespace
}  // namespace lumitrove::app
