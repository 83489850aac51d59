#include "app/screens/probing/probe_book.h"

#include <nlohmann/json.hpp>

namespace lumitrove::app {
namespace {

constexpr int kCacheVersion = 4;
constexpr char kCacheMethod[] = "icmp";

bool MatchesCached(const PingProbeResult& entry, const LocationModel& location) {
  if (entry.configurationIdentity) {
    return *entry.configurationIdentity == location.probeConfigurationIdentity();
  }
  return entry.configFingerprint && location.configFingerprint &&
         *entry.configFingerprint == *location.configFingerprint;
}

}  // namespace

bool ProbeBook::adoptNetworkContext(const PhysicalNetworkContext& context,
                                    std::vector<LocationModel>& locations) {
  probeContextKnown_ = context.isKnown();
  if (!probeContextKnown_) return false;
  const bool changed = !networkIdentity_.empty() && (networkIdentity_ != context.identity ||
                                                     networkTransport_ != context.transport);
  if (changed) {
    cache_.clear();
    locations = withoutProbes(locations);
  }
  networkIdentity_ = context.identity;
  networkTransport_ = context.transport;
  return changed;
}

LocationModel ProbeBook::locationWithProbe(const LocationModel& location,
                                           const PingProbeResult& result) const {
  LocationModel copy = location;
  copy.pingMs = result.pingMs;
  copy.probeState = result.state;
  copy.probeReason = result.reason;
  copy.probeNetwork = result.network;
  copy.probedAt = result.checkedAt;
  copy.isProbeContextCurrent = probeContextKnown_;
  return copy;
}

std::vector<LocationModel> ProbeBook::withoutProbes(const std::vector<LocationModel>& locations) {
  std::vector<LocationModel> cleared;
  cleared.reserve(locations.size());
  for (const LocationModel& location : locations) {
    LocationModel copy = location;
    copy.pingMs.reset();
    copy.probedAt.reset();
    copy.probeState = PingProbeState::unknown;
    copy.probeReason.clear();
    copy.recommended = false;
    cleared.push_back(std::move(copy));
  }
  return cleared;
}

std::vector<LocationModel> ProbeBook::prepareLocations(const std::vector<LocationModel>& previous,
                                                       const std::vector<LocationModel>& fresh,
                                                       NetworkTransportKind transport) {
  std::map<std::string_view, const LocationModel*> previous_by_id;
  for (const LocationModel& location : previous) previous_by_id[location.profileId] = &location;
  const PingProbeResult blank = PingProbeResult::blank(transport);

  std::vector<LocationModel> merged;
  merged.reserve(fresh.size());
  for (const LocationModel& location : fresh) {
    auto found = previous_by_id.find(location.profileId);
    const LocationModel* before = found == previous_by_id.end() ? nullptr : found->second;
    if (before != nullptr &&
        before->probeConfigurationIdentity() != location.probeConfigurationIdentity()) {
      forget(transport, location.profileId);
      merged.push_back(locationWithProbe(location, blank));
    } else if (before == nullptr || before->probeNetwork != transport) {
      const PingProbeResult* cached = nullptr;
      if (auto part = cache_.find(transport); part != cache_.end()) {
        if (auto entry = part->second.find(location.profileId); entry != part->second.end()) {
          cached = &entry->second;
        }
      }
      merged.push_back(locationWithProbe(
          location, cached != nullptr && MatchesCached(*cached, location) ? *cached : blank));
    } else {
      LocationModel copy = location;
      copy.probeState = before->probeState;
      copy.probeReason = before->probeReason;
      copy.pingMs = before->pingMs;
      copy.probedAt = before->probedAt;
      copy.probeNetwork = before->probeNetwork;
      copy.isProbeContextCurrent = probeContextKnown_;
      merged.push_back(std::move(copy));
    }
  }
  return merged;
}

void ProbeBook::rememberProbe(const std::vector<LocationModel>& locations,
                              std::string_view profile_id, const PingProbeResult& result) {
  if (result.state != PingProbeState::reachable && result.state != PingProbeState::unreachable) {
    return;
  }
  for (const LocationModel& location : locations) {
    if (location.profileId == profile_id) {
      cache_[result.network].insert_or_assign(std::string(profile_id),
                                              result.forLocation(location));
      return;
    }
  }
}

void ProbeBook::forget(NetworkTransportKind transport, std::string_view profile_id) {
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
      if (result.configFingerprint) part[profile_id] = result.toJson();
    }
    results[std::string(NetworkTransportName(transport))] = std::move(part);
  }
  Json cache = Json::object();
  cache["version"] = kCacheVersion;
  cache["method"] = kCacheMethod;
  cache["networkIdentity"] = networkIdentity_;
  cache["results"] = std::move(results);
  return cache.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ProbeBook::LoadCacheText(std::string_view text) {
  Json cache = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (cache.is_discarded()) {
    cache_.clear();
    return;
  }
  if (!cache.is_object() || cache.value("version", Json()) != Json(kCacheVersion) ||
      cache.value("method", Json()) != Json(kCacheMethod) || networkIdentity_.empty() ||
      cache.value("networkIdentity", Json()) != Json(networkIdentity_)) {
    return;
  }
  const Json results = cache.value("results", Json());
  if (!results.is_object()) return;
  for (const auto& [key, entries] : results.items()) {
    if (!entries.is_object()) continue;
    const NetworkTransportKind transport = NetworkTransportFromWire(key);
    ProbeResultsByProfile read;
    for (const auto& [profile_id, entry] : entries.items()) {
      if (!entry.is_object()) continue;
      if (std::optional<PingProbeResult> result = PingProbeResult::fromJson(entry, transport)) {
        read.insert_or_assign(profile_id, *result);
      }
    }
    if (!read.empty()) cache_[transport] = std::move(read);
  }
}

}  // namespace lumitrove::app
