#pragma once

// One batch of latency probes as the root worker takes it, and the check of its reply: only an
// answer to exactly this request, on exactly this network, yields results.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"
#include "app/core/records/network_context.h"
#include "app/screens/probing/probe_result.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

// The root worker refuses a larger batch outright, so a run splits its targets into batches of
// at most this many.
inline constexpr std::size_t kMaxPingBatchTargets = 64;

struct PingBatchRequest {
  std::string request_id;
  PhysicalNetworkContext context;
  Instant started_at;
  std::vector<LocationModel> locations;

  // The arguments of `probeLocations`: {requestId, networkIdentity, networkTransport,
  // profiles: [{profileId, host, configFingerprint}]}.
  ui::Value ToNative() const;
  // The results of a reply that belongs to this request, by profile id; empty for any other.
  std::map<std::string, PingProbeResult> ResultsFrom(const ui::Value& reply, Instant now) const;
};

// The targets of one run, in order, in batches of at most kMaxPingBatchTargets, each with an id
// of its own from `new_request_id` (the worker cancels by id).
std::vector<PingBatchRequest> SplitIntoPingBatches(
    const std::vector<LocationModel>& targets, const PhysicalNetworkContext& context,
    Instant started_at, const std::function<std::string()>& new_request_id);

}  // namespace lumitrove::app
