/*
 * Sorts locations for display and picks the one to recommend. A first pass gathers the facts about
 * each location, which the comparisons then use to order indexes, and the locations are copied in
 * that order at the end. The recommendation uses the same comparison as the sort among fresh
 * locations, so a recommended location is also the first in the list.
 */
#include "app/screens/probing/ranking.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace lumitrove::app {
namespace {

// A location without a reading of its load scores as if half loaded.
constexpr double kUnknownLoad = 50;

// The rank is 0 for a fresh measurement, 2 for unreachable and 1 for anything else, stale results
// included. The load is filled in for fresh locations only.
struct Facts {
  std::size_t position = 0;
  bool fresh = false;
  std::optional<double> load;
  int rank = 1;
};

std::optional<double> LoadOf(const LocationModel& location, Instant now) {
  const std::optional<ServerOnlineTelemetry>& telemetry = location.telemetry;
  if (!telemetry || !telemetry->IsFresh(now) || !telemetry->online_users ||
      telemetry->capacity <= 0) {
    return std::nullopt;
  }
  const double load = static_cast<double>(*telemetry->online_users) /
                      static_cast<double>(telemetry->capacity) * 100.0;
  // With a capacity of 1000, 250 users give 25, and 1200 users give 120, cut to 100. The cut lets
  // the ranking recognise a full server by comparing with exactly 100.
  return std::clamp(load, 0.0, 100.0);
}

}  // namespace

bool HasFreshProbe(const LocationModel& location, Instant now) {
  if (!location.is_probe_context_current || location.probe_state != PingProbeState::kReachable ||
      !location.ping_ms || *location.ping_ms <= 0 || !location.probed_at) {
    return false;
  }
  const auto age = now - *location.probed_at;
  return age >= Instant::duration::zero() && age <= kFreshProbeAge;
}

std::vector<LocationModel> RankLocationsByPingAndLoad(const std::vector<LocationModel>& locations,
                                                      Instant now) {
  // A profile id listed twice takes its last position.
  std::map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < locations.size(); ++i) positions[locations[i].profile_id] = i;

  std::vector<Facts> facts(locations.size());
  bool some_not_full = false;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const LocationModel& location = locations[i];
    Facts& f = facts[i];
    f.position = positions[location.profile_id];
    f.fresh = HasFreshProbe(location, now);
    if (f.fresh) {
      f.load = LoadOf(location, now);
      if (f.load && *f.load < 100) some_not_full = true;
    }
    f.rank = f.fresh ? 0 : location.probe_state == PingProbeState::kUnreachable ? 2 : 1;
  }
  // Only when some server has room does a full one lose its place; if all are full, latency
  // decides among them.
  auto full = [&](const Facts& f) { return some_not_full && f.load && *f.load == 100; };
  // Call this for fresh locations only, since HasFreshProbe is what ensures there is a ping to
  // read. Lower is better: 40 ms at load 10 scores 60 and beats 20 ms at load 30, which scores 80.
  auto score = [&](std::size_t i) {
    return static_cast<double>(*locations[i].ping_ms) + 2 * facts[i].load.value_or(kUnknownLoad);
  };
  auto fresh_before = [&](std::size_t a, std::size_t b) {
    if (full(facts[a]) != full(facts[b])) return !full(facts[a]);
    const double score_a = score(a);
    const double score_b = score(b);
    if (score_a != score_b) return score_a < score_b;
    return facts[a].position < facts[b].position;
  };

  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    if (facts[i].fresh && (!best || fresh_before(i, *best))) best = i;
  }

  std::vector<std::size_t> order(locations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Entries with the same profile id share a position and can compare equal, so the sort has to be
  // stable to keep their list order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (facts[a].rank != facts[b].rank) return facts[a].rank < facts[b].rank;
    if (facts[a].rank == 0) return fresh_before(a, b);
    return facts[a].position < facts[b].position;
  });

  std::vector<LocationModel> ranked;
  ranked.reserve(locations.size());
  for (std::size_t i : order) {
    LocationModel copy = locations[i];
    // Compared by id and not by index, so every copy of a profile listed twice gets the mark.
    copy.recommended = best && locations[*best].profile_id == copy.profile_id;
    ranked.push_back(std::move(copy));
  }
  return ranked;
}

}  // namespace lumitrove::app
