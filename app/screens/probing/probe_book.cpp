/*
 * Keeps probe results by transport and profile, puts them onto location lists, and stores them as
 * JSON. AdoptNetworkContext sets the network that the rest depends on: the identity written and
 * checked with the cache text, and the flag copied into each location. RememberProbe fills the
 * cache, and PrepareLocations reads it when a fresh list arrives and the previous list has nothing
 * usable. LoadCacheText loads nothing until a known network has been adopted.
 */
#include "app/screens/probing/probe_book.h"

#include <nlohmann/json.hpp>

namespace lumitrove::app {
namespace {

constexpr int kCacheVersion = 4;
constexpr char kCacheMethod[] = "icmp";

// A stored configuration identity decides alone, even when the fingerprints agree. Without one,
// both fingerprints must be present and equal, so two missing fingerprints do not match.
bool MatchesCached(const PingProbeResult& entry, const LocationModel& location) {
  if (entry.configuration_identity) {
    return *entry.configuration_identity == location.ProbeConfigurationIdentity();
  }
  return entry.config_fingerprint && location.config_fingerprint &&
         *entry.config_fingerprint == *location.config_fingerprint;
}

}  // namespace

bool ProbeBook::AdoptNetworkContext(const PhysicalNetworkContext& context,
                                    std::vector<LocationModel>& locations) {
  probe_context_known_ = context.IsKnown();
  // Leaves the last known identity, transport and cache in place, so a brief loss of the network
  // followed by the same one is not a change.
  if (!probe_context_known_) return false;
  // Compared before the fields are overwritten below. The same identity on another transport also
  // counts as a change.
  const bool changed = !network_identity_.empty() && (network_identity_ != context.identity ||
                                                      network_transport_ != context.transport);
  if (changed) {
    cache_.clear();
    locations = WithoutProbes(locations);
  }
  network_identity_ = context.identity;
  network_transport_ = context.transport;
  return changed;
}

LocationModel ProbeBook::LocationWithProbe(const LocationModel& location,
                                           const PingProbeResult& result) const {
  LocationModel copy = location;
  copy.ping_ms = result.ping_ms;
  copy.probe_state = result.state;
  copy.probe_reason = result.reason;
  copy.probe_network = result.network;
  copy.probed_at = result.checked_at;
  copy.is_probe_context_current = probe_context_known_;
  return copy;
}

// Clears the measurement and the recommendation; `probe_network` and `is_probe_context_current`
// stay as they were.
std::vector<LocationModel> ProbeBook::WithoutProbes(const std::vector<LocationModel>& locations) {
  std::vector<LocationModel> cleared;
  cleared.reserve(locations.size());
  for (const LocationModel& location : locations) {
    LocationModel copy = location;
    copy.ping_ms.reset();
    copy.probed_at.reset();
    copy.probe_state = PingProbeState::kUnknown;
    copy.probe_reason.clear();
    copy.recommended = false;
    cleared.push_back(std::move(copy));
  }
  return cleared;
}

std::vector<LocationModel> ProbeBook::PrepareLocations(const std::vector<LocationModel>& previous,
                                                       const std::vector<LocationModel>& fresh,
                                                       NetworkTransportKind transport) {
  // The keys are views into `previous`, so that list must stay unmodified while the map is in use.
  // If an id occurs twice, the later location wins.
  std::map<std::string_view, const LocationModel*> previous_by_id;
  for (const LocationModel& location : previous) previous_by_id[location.profile_id] = &location;
  const PingProbeResult blank = PingProbeResult::Blank(transport);

  std::vector<LocationModel> merged;
  merged.reserve(fresh.size());
  for (const LocationModel& location : fresh) {
    auto found = previous_by_id.find(location.profile_id);
    const LocationModel* before = found == previous_by_id.end() ? nullptr : found->second;
    if (before != nullptr &&
        before->ProbeConfigurationIdentity() != location.ProbeConfigurationIdentity()) {
      // The configuration differs, so the cached result is dropped too; otherwise a later call
      // with no previous entry would look it up again.
      Forget(transport, location.profile_id);
      merged.push_back(LocationWithProbe(location, blank));
    } else if (before == nullptr || before->probe_network != transport) {
      // Reached for a location that is new to the list or was last shown on another transport,
      // whose state must not be carried over.
      const PingProbeResult* cached = nullptr;
      if (auto part = cache_.find(transport); part != cache_.end()) {
        if (auto entry = part->second.find(location.profile_id); entry != part->second.end()) {
          cached = &entry->second;
        }
      }
      merged.push_back(LocationWithProbe(
          location, cached != nullptr && MatchesCached(*cached, location) ? *cached : blank));
    } else {
      // Starts from the fresh location, so everything but the probe fields, `recommended`
      // included, comes from the new list.
      LocationModel copy = location;
      copy.probe_state = before->probe_state;
      copy.probe_reason = before->probe_reason;
      copy.ping_ms = before->ping_ms;
      copy.probed_at = before->probed_at;
      copy.probe_network = before->probe_network;
      copy.is_probe_context_current = probe_context_known_;
      merged.push_back(std::move(copy));
    }
  }
  return merged;
}

void ProbeBook::RememberProbe(const std::vector<LocationModel>& locations,
                              std::string_view profile_id, const PingProbeResult& result) {
  // An unknown outcome is not stored, so it leaves an earlier cached result standing.
  if (result.state != PingProbeState::kReachable && result.state != PingProbeState::kUnreachable) {
    return;
  }
  for (const LocationModel& location : locations) {
    if (location.profile_id == profile_id) {
      // Filed under the transport the result was taken on, which need not be the current one. An
      // id that is not in `locations` stores nothing.
      cache_[result.network].insert_or_assign(std::string(profile_id),
                                              result.ForLocation(location));
      return;
    }
  }
}

void ProbeBook::Forget(NetworkTransportKind transport, std::string_view profile_id) {
  auto part = cache_.find(transport);
  if (part == cache_.end()) return;
  if (auto entry = part->second.find(profile_id); entry != part->second.end()) {
    part->second.erase(entry);
  }
}

std::string ProbeBook::CacheText() const {
  Json results = Json::object();
  for (const auto& [transport, entries] : cache_) {
    Json part = Json::object();
    for (const auto& [profile_id, result] : entries) {
      // Without a fingerprint a stored result could never be matched again.
      if (result.config_fingerprint) part[profile_id] = result.ToJson();
    }
    results[std::string(NetworkTransportName(transport))] = std::move(part);
  }
  Json cache = Json::object();
  cache["version"] = kCacheVersion;
  cache["method"] = kCacheMethod;
  cache["networkIdentity"] = network_identity_;
  cache["results"] = std::move(results);
  // Invalid UTF-8 is written as the replacement character, where the default handler would throw.
  return cache.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ProbeBook::LoadCacheText(std::string_view text) {
  Json cache = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (cache.is_discarded()) {
    cache_.clear();
    return;
  }
  // The object check comes first because `value` throws on any other JSON type. An absent key
  // reads as null and fails its comparison.
  if (!cache.is_object() || cache.value("version", Json()) != Json(kCacheVersion) ||
      cache.value("method", Json()) != Json(kCacheMethod) || network_identity_.empty() ||
      cache.value("networkIdentity", Json()) != Json(network_identity_)) {
    // Leaves the cache as it was, unlike undecodable text above, which clears it.
    return;
  }
  // Kept in a named variable because `items()` merely refers to the object it walks.
  const Json results = cache.value("results", Json());
  if (!results.is_object()) return;
  for (const auto& [key, entries] : results.items()) {
    if (!entries.is_object()) continue;
    const NetworkTransportKind transport = NetworkTransportFromWire(key);
    ProbeResultsByProfile read;
    for (const auto& [profile_id, entry] : entries.items()) {
      if (!entry.is_object()) continue;
      if (std::optional<PingProbeResult> result = PingProbeResult::FromJson(entry, transport)) {
        read.insert_or_assign(profile_id, *result);
      }
    }
    // Replaces the transport's whole part without merging; if no entry could be read, the results
    // already held for it remain.
    if (!read.empty()) cache_[transport] = std::move(read);
  }
}

}  // namespace lumitrove::app
