#pragma once

// The order of the home screen's locations: fresh measurements first, by latency and server
// load, then the unmeasured, then the unreachable. The best fresh location is marked
// recommended; the mark is only shown, the selection never follows it.

#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"

namespace lumitrove::app {

// A measurement counts for this long.
inline constexpr auto kFreshProbeAge = std::chrono::minutes(15);

// Whether `location` carries a measurement from the current network no older than
// kFreshProbeAge at `now` (and not from the future).
bool HasFreshProbe(const LocationModel& location, Instant now);

// Copies of `locations` with `recommended` set, in ranked order.
std::vector<LocationModel> RankLocationsByPingAndLoad(const std::vector<LocationModel>& locations,
                                                      Instant now);

}  // namespace lumitrove::app
