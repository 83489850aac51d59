/*
 * Checks how a batch is written for the worker, how its reply is filtered, and how a run is split.
 * Batch builds one fixed request for profiles a, b and c, and Reply builds an envelope that
 * matches it, so each case spoils a single detail and shows which check rejects it. Entry and
 * Reachable supply the rows inside the envelope.
 */
#include "app/screens/probing/probe_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/screens/testing/locations.h"

namespace lumitrove::app {
namespace {

using ::testing::ElementsAre;
using testing::Fingerprint;
using testing::Location;
using ::testing::Pair;

const Instant kStarted = InstantFromMillis(1'700'000'000'000);
// Two seconds after the start, which makes the accepted measuring times run from one second before
// kStarted to seven seconds after it.
const Instant kNow = kStarted + std::chrono::seconds(2);
const PhysicalNetworkContext kWifi{"net-1", NetworkTransportKind::kWifi};

// Profile c loses its fingerprint, so the request covers both kinds of target: a and b must be
// answered with their own text, c with null.
PingBatchRequest Batch() {
  LocationModel unsigned_location = Location("c");
  unsigned_location.config_fingerprint.reset();
  return PingBatchRequest{
      "req-1", kWifi, kStarted, {Location("a"), Location("b", "awg", 1, 'b'), unsigned_location}};
}

// Appends `rest` after the id and fingerprint, so a case can leave out or mistype the remaining
// fields freely.
ui::Value Entry(const std::string& id, ui::Value fingerprint, ui::ValueMap rest) {
  ui::ValueMap entry{{"profileId", id}, {"configFingerprint", std::move(fingerprint)}};
  for (auto& field : rest) entry.push_back(std::move(field));
  return entry;
}

// A complete, well-formed entry; cases make it invalid through the arguments alone, such as a
// latency of 0 or a time outside the window.
ui::Value Reachable(const std::string& id, ui::Value fingerprint, int64_t latency,
                    Instant measured) {
  return Entry(id, std::move(fingerprint),
               {{"status", "reachable"},
                {"latencyMs", latency},
                {"measuredAtMillis", MillisSinceEpoch(measured)}});
}

// The defaults repeat the id and network of Batch, so without overrides the envelope is accepted.
ui::Value Reply(ui::ValueList results, ui::ValueMap overrides = {}) {
  ui::ValueMap reply{{"requestId", "req-1"},
                     {"networkIdentity", "net-1"},
                     {"networkTransport", "wifi"},
                     {"method", "icmp"},
                     {"results", std::move(results)}};
  for (auto& [key, value] : overrides) {
    for (auto& field : reply) {
      // Replaces fields that are already there; an override with an unknown key changes nothing,
      // so a misspelt key would leave the reply valid.
      if (field.first == key) field.second = value;
    }
  }
  return reply;
}

// Besides the order, this pins that a target without a fingerprint keeps its `configFingerprint`
// key with a null value.
TEST(PingBatchRequestTest, ArgumentsNameEveryTargetInOrder) {
  const ui::Value args = Batch().ToNative();
  const ui::Value expected = ui::ValueMap{
      {"requestId", "req-1"},
      {"networkIdentity", "net-1"},
      {"networkTransport", "wifi"},
      {"profiles",
       ui::ValueList{
           ui::ValueMap{
               {"profileId", "a"}, {"host", "a.example"}, {"configFingerprint", Fingerprint('a')}},
           ui::ValueMap{
               {"profileId", "b"}, {"host", "b.example"}, {"configFingerprint", Fingerprint('b')}},
           ui::ValueMap{{"profileId", "c"}, {"host", "c.example"}, {"configFingerprint", nullptr}},
       }},
  };
  EXPECT_EQ(args, expected);
}

TEST(PingBatchRequestTest, ReplyForAnotherRequestOrNetworkYieldsNothing) {
  const ui::ValueList one_result{Reachable("a", Fingerprint('a'), 30, kStarted)};
  struct Case {
    const char* name;
    ui::Value reply;
  } cases[] = {
      {"not a map", ui::ValueList{}},
      {"another request", Reply(one_result, {{"requestId", "req-2"}})},
      {"another method", Reply(one_result, {{"method", "tcp"}})},
      {"another identity", Reply(one_result, {{"networkIdentity", "net-2"}})},
      {"another transport", Reply(one_result, {{"networkTransport", "ethernet"}})},
      {"results not a list", Reply(one_result, {{"results", ui::ValueMap{}}})},
  };
  // Proves that the unmodified reply yields a result; otherwise the empty maps below could come
  // from a broken entry and say nothing about the envelope.
  ASSERT_FALSE(Batch().ResultsFrom(Reply(one_result), kNow).empty());
  for (const Case& c : cases) {
    EXPECT_TRUE(Batch().ResultsFrom(c.reply, kNow).empty()) << c.name;
  }
}

// Each row sends one entry in a valid envelope. `none` means the entry must be dropped, while
// `blank` means it must be kept as a result in the unknown state with no reason.
TEST(PingBatchRequestTest, EachEntryIsCheckedOnItsOwn) {
  const std::optional<PingProbeResult> none;
  PingProbeResult blank = PingProbeResult::Blank(NetworkTransportKind::kWifi);
  PingProbeResult no_response = blank;
  no_response.reason = kNoResponseReason;
  auto reachable = [&](int64_t latency, Instant at) {
    PingProbeResult result = blank;
    result.state = PingProbeState::kReachable;
    result.ping_ms = latency;
    // The reply carries whole milliseconds, so the expected time takes the same round trip before
    // being compared.
    result.checked_at = InstantFromMillis(MillisSinceEpoch(at));
    return result;
  };
  // The window's two edges, computed as ResultsFrom does; cases sit exactly on each edge, which
  // passes, and one millisecond beyond it, which does not.
  const Instant earliest = kStarted - std::chrono::seconds(1);
  const Instant latest = kNow + std::chrono::seconds(5);
  struct Case {
    const char* name;
    ui::Value entry;
    std::optional<PingProbeResult> expected;
  } cases[] = {
      {"reachable", Reachable("a", Fingerprint('a'), 42, kStarted), reachable(42, kStarted)},
      {"measured a second before the batch", Reachable("a", Fingerprint('a'), 5, earliest),
       reachable(5, earliest)},
      {"measured five seconds ahead", Reachable("a", Fingerprint('a'), 5, latest),
       reachable(5, latest)},
      {"measured earlier still",
       Reachable("a", Fingerprint('a'), 5, earliest - std::chrono::milliseconds(1)), none},
      {"measured too far ahead",
       Reachable("a", Fingerprint('a'), 5, latest + std::chrono::milliseconds(1)), none},
      {"latency zero", Reachable("a", Fingerprint('a'), 0, kStarted), none},
      {"latency as text",
       Entry("a", Fingerprint('a'),
             {{"status", "reachable"},
              {"latencyMs", "5"},
              {"measuredAtMillis", MillisSinceEpoch(kStarted)}}),
       none},
      {"no time", Entry("a", Fingerprint('a'), {{"status", "reachable"}, {"latencyMs", 5}}), none},
      {"no answer",
       Entry("a", Fingerprint('a'), {{"status", "unknown"}, {"reason", "no_response"}}),
       no_response},
      {"timed out", Entry("a", Fingerprint('a'), {{"status", "unknown"}, {"reason", "timeout"}}),
       no_response},
      {"unusable host",
       Entry("a", Fingerprint('a'), {{"status", "unknown"}, {"reason", "invalid_host"}}), blank},
      {"another status", Entry("a", Fingerprint('a'), {{"status", "unreachable"}}), none},
      {"profile changed meanwhile", Reachable("a", Fingerprint('f'), 42, kStarted), none},
      {"fingerprint missing", ui::ValueMap{{"profileId", "a"}, {"status", "unknown"}}, none},
      {"unsigned target answered with null", Reachable("c", nullptr, 9, kStarted),
       reachable(9, kStarted)},
      {"unsigned target answered with text", Reachable("c", "", 9, kStarted), none},
      {"not a target", Reachable("z", Fingerprint('a'), 42, kStarted), none},
      {"id not text", ui::ValueMap{{"profileId", 7}, {"status", "unknown"}}, none},
  };
  for (const Case& c : cases) {
    const auto results = Batch().ResultsFrom(Reply({c.entry}), kNow);
    if (!c.expected) {
      EXPECT_TRUE(results.empty()) << c.name;
      continue;
    }
    // Stops the test before `begin()` is dereferenced on an empty map.
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results.begin()->second, *c.expected) << c.name;
  }
}

// Profile a appears three times on purpose. The first entry is stored, the second removes it, and
// the third must not bring it back, as it would if the duplicate were forgotten once handled.
// Profile b, answered between them, keeps its result.
TEST(PingBatchRequestTest, AProfileAnsweredTwiceGetsNoResult) {
  const auto results = Batch().ResultsFrom(Reply({Reachable("a", Fingerprint('a'), 40, kStarted),
                                                  Reachable("b", Fingerprint('b'), 30, kStarted),
                                                  Reachable("a", Fingerprint('a'), 40, kStarted),
                                                  Reachable("a", Fingerprint('a'), 40, kStarted)}),
                                           kNow);
  EXPECT_THAT(results, ElementsAre(Pair("b", ::testing::_)));
}

TEST(PingBatchSplitTest, LargeRunsGoInBatchesTheWorkerAccepts) {
  int counter = 0;
  const std::function<std::string()> next_id = [&counter] {
    return "req-" + std::to_string(++counter);
  };
  // Covers an empty run, a single target, a batch filled exactly, one target over the limit, and a
  // run that needs three batches.
  for (std::size_t count : {0u, 1u, 64u, 65u, 150u}) {
    std::vector<LocationModel> targets;
    for (std::size_t i = 0; i < count; ++i) targets.push_back(Location("p" + std::to_string(i)));
    const auto batches = SplitIntoPingBatches(targets, kWifi, kStarted, next_id);
    std::vector<std::string> ids_in_order;
    std::set<std::string> request_ids;
    for (const PingBatchRequest& batch : batches) {
      EXPECT_LE(batch.locations.size(), kMaxPingBatchTargets) << count;
      EXPECT_FALSE(batch.locations.empty()) << count;
      EXPECT_EQ(batch.context, kWifi);
      EXPECT_EQ(batch.started_at, kStarted);
      // A set collapses repeated ids, so its size equals the number of batches below only if each
      // batch got an id of its own.
      request_ids.insert(batch.request_id);
      for (const LocationModel& location : batch.locations)
        ids_in_order.push_back(location.profile_id);
    }
    // Division rounded up: 0 targets give 0 batches, 64 give 127 / 64 = 1, 65 give 128 / 64 = 2,
    // and 150 give 213 / 64 = 3.
    EXPECT_EQ(batches.size(), (count + 63) / 64) << count;
    EXPECT_EQ(request_ids.size(), batches.size()) << count;
    // Has to hold before the loop below indexes `ids_in_order` up to `count`; together they show
    // that no target is lost, repeated or moved by the split.
    ASSERT_EQ(ids_in_order.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ids_in_order[i], "p" + std::to_string(i));
  }
}

}  // namespace
}  // namespace lumitrove::app
