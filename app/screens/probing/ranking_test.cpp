/*
 * Checks the order and the recommendation for small lists of locations at a fixed time. Params
 * describes a location briefly, the helpers Fresh, Unmeasured and Aged fill it for the usual
 * situations, and Make turns it into a LocationModel. The table test compares the ranked ids and
 * the single recommended id with what each case expects. A separate test covers load readings that
 * are too old.
 */
#include "app/screens/probing/ranking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/screens/testing/locations.h"

namespace lumitrove::app {
namespace {

using ::testing::ElementsAreArray;

const Instant kNow = Instant(std::chrono::seconds(1'700'000'000));

struct Params {
  std::string id;
  PingProbeState state = PingProbeState::kUnknown;
  std::optional<int64_t> ping;
  std::chrono::microseconds age{0};
  std::optional<double> load;  // users per 100 places, fresh telemetry
  bool current = true;
};

LocationModel Make(const Params& params) {
  LocationModel location = testing::Location(params.id);
  location.probe_state = params.state;
  location.ping_ms = params.ping;
  location.is_probe_context_current = params.current;
  // Without a ping there is no time either. A negative age puts the measurement after kNow.
  if (params.ping) location.probed_at = kNow - params.age;
  if (params.load) {
    ServerOnlineTelemetry telemetry;
    telemetry.capacity = 1000;
    // Out of 1000 places one user is a tenth of a percent, so a load of 99.5 becomes 995 users and
    // stays just short of full.
    telemetry.online_users = static_cast<int64_t>(*params.load * 10);
    telemetry.load_percent = 0;  // never used for the order
    telemetry.measured_at = kNow;
    location.telemetry = telemetry;
  }
  return location;
}

Params Fresh(std::string id, int64_t ping, std::optional<double> load = std::nullopt) {
  Params params;
  params.id = std::move(id);
  params.state = PingProbeState::kReachable;
  params.ping = ping;
  params.load = load;
  return params;
}

Params Unmeasured(std::string id, PingProbeState state = PingProbeState::kUnknown) {
  Params params;
  params.id = std::move(id);
  params.state = state;
  return params;
}

Params Aged(std::string id, int64_t ping, std::chrono::microseconds age, bool current = true) {
  Params params = Fresh(std::move(id), ping);
  params.age = age;
  params.current = current;
  return params;
}

TEST(RankingTest, OrdersAndRecommendsAsTheScreenShowsThem) {
  using std::chrono::microseconds;
  using std::chrono::minutes;
  const auto fifteen = minutes(15);
  // Scores are ping plus twice the load. Latency and load together: A 40 + 20 = 60, B 20 + 60 =
  // 80. Half loaded: A 10 + 100 = 110, B 105 + 4 = 109. One with room: B scores 699 against 205
  // and 206, yet leads because the others are full. Equal scores: A, B and C all come to 100.
  struct Case {
    const char* name;
    std::vector<Params> locations;
    std::vector<std::string> order;
    std::string recommended;  // "" for none
  } cases[] = {
      {"latency and load together", {Fresh("B", 20, 30), Fresh("A", 40, 10)}, {"A", "B"}, "A"},
      {"no telemetry counts as half loaded", {Fresh("A", 10), Fresh("B", 105, 2)}, {"B", "A"}, "B"},
      {"all full: score alone", {Fresh("A", 90, 100), Fresh("B", 20, 100)}, {"B", "A"}, "B"},
      {"one with room beats every full one",
       {Fresh("A", 5, 100), Fresh("B", 500, 99.5), Fresh("C", 6, 100)},
       {"B", "A", "C"},
       "B"},
      {"fifteen minutes is still fresh",
       {Unmeasured("A"), Aged("B", 50, fifteen)},
       {"B", "A"},
       "B"},
      {"a microsecond more is not",
       {Unmeasured("A"), Aged("B", 50, fifteen + microseconds(1))},
       {"A", "B"},
       ""},
      {"a measurement from the future is not",
       {Unmeasured("A"), Aged("B", 50, -microseconds(1))},
       {"A", "B"},
       ""},
      {"a result from an unidentified network is not",
       {Unmeasured("A"), Aged("B", 50, {}, false)},
       {"A", "B"},
       ""},
      {"zero latency is not", {Unmeasured("A"), Fresh("B", 0)}, {"A", "B"}, ""},
      {"no fresh location: unmeasured, then unreachable, each in list order",
       {Unmeasured("X", PingProbeState::kUnreachable), Unmeasured("A"),
        Unmeasured("Y", PingProbeState::kUnreachable), Unmeasured("B", PingProbeState::kChecking)},
       {"A", "B", "X", "Y"},
       ""},
      {"equal scores keep list order",
       {Unmeasured("U"), Fresh("A", 60, 20), Fresh("B", 70, 15), Fresh("C", 50, 25)},
       {"A", "B", "C", "U"},
       "A"},
  };
  for (const Case& c : cases) {
    std::vector<LocationModel> input;
    for (const Params& params : c.locations) input.push_back(Make(params));
    const std::vector<LocationModel> before = input;
    const auto ranked = RankLocationsByPingAndLoad(input, kNow);
    EXPECT_EQ(input, before) << c.name << ": the input is not changed";
    std::vector<std::string> order;
    std::string recommended;
    for (const LocationModel& location : ranked) {
      order.push_back(location.profile_id);
      if (location.recommended) {
        // Fails as soon as a second location carries the mark, before the id is overwritten.
        EXPECT_TRUE(recommended.empty()) << c.name << ": one recommendation at most";
        recommended = location.profile_id;
      }
    }
    EXPECT_THAT(order, ElementsAreArray(c.order)) << c.name;
    EXPECT_EQ(recommended, c.recommended) << c.name;
  }
}

TEST(RankingTest, StaleTelemetryCountsAsNoLoad) {
  // If the load of 90 counted, A would score 10 + 180 = 190 and fall behind B.
  LocationModel a = Make(Fresh("A", 10, 90));
  // One second past the age at which the telemetry goes stale, so the ranking must use the default
  // load of 50.
  a.telemetry->measured_at = kNow - std::chrono::seconds(a.telemetry->stale_after_seconds + 1);
  const LocationModel b = Make(Fresh("B", 100, 5));  // 110 against A's 10 + 100
  const auto ranked = RankLocationsByPingAndLoad({a, b}, kNow);
  // Both score 110, so the list order decides and puts A first.
  EXPECT_EQ(ranked[0].profile_id, "A");
}

}  // namespace
}  // namespace lumitrove::app
