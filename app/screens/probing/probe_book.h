#pragma once

// What the home screen knows about latency: the results of one physical network, by transport
// and profile, and how they are carried onto a freshly loaded location list. Results belong to
// the network they were taken on and to the exact configuration they were measured with; a
// change of either drops them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"
#include "app/core/records/network_context.h"
#include "app/screens/probing/probe_result.h"

namespace lumitrove::app {

using ProbeResultsByProfile = std::map<std::string, PingProbeResult, std::less<>>;
using ProbeCache = std::map<NetworkTransportKind, ProbeResultsByProfile>;

class ProbeBook {
 public:
  const std::string& NetworkIdentity() const { return network_identity_; }
  NetworkTransportKind NetworkTransport() const { return network_transport_; }
  bool ProbeContextKnown() const { return probe_context_known_; }
  const ProbeCache& cache() const { return cache_; }

  // Takes `context` as the current network; answers whether a known network replaced another
  // known one, in which case every result is forgotten and `locations` loses its probes. The
  // first known network is never a change, and an unidentified one changes nothing but
  // ProbeContextKnown.
  bool AdoptNetworkContext(const PhysicalNetworkContext& context,
                           std::vector<LocationModel>& locations);

  // A copy of `location` showing `result`, judged current only while the network is known.
  LocationModel LocationWithProbe(const LocationModel& location,
                                  const PingProbeResult& result) const;
  static std::vector<LocationModel> WithoutProbes(const std::vector<LocationModel>& locations);

  // `fresh` carrying what is known of each location on `transport`: the previous list's state
  // while its configuration and network are unchanged, else a matching cached result, else
  // nothing. Unranked.
  std::vector<LocationModel> PrepareLocations(const std::vector<LocationModel>& previous,
                                              const std::vector<LocationModel>& fresh,
                                              NetworkTransportKind transport);

  // Keeps a reachable or unreachable result for a location of `locations`.
  void RememberProbe(const std::vector<LocationModel>& locations, std::string_view profile_id,
                     const PingProbeResult& result);
  void Forget(NetworkTransportKind transport, std::string_view profile_id);

  // The stored text of the cache; entries without a fingerprint are left out.
  std::string CacheText() const;
  // Loads a stored text that belongs to the current network. Undecodable text empties the cache;
  // text of another version, method or network loads nothing.
  void LoadCacheText(std::string_view text);

 private:
  std::string network_identity_;
  NetworkTransportKind network_transport_ = NetworkTransportKind::kUnknown;
  bool probe_context_known_ = false;
  ProbeCache cache_;
};

}  // namespace lumitrove::app
