/*
 * Turns locations into probe requests and turns the worker's reply back into results by profile
 * id. SplitIntoPingBatches cuts a run into requests, ToNative writes one as a value, and
 * ResultsFrom reads the reply against the same request. The request therefore has to be kept
 * unchanged until its reply is read, since its id, network, fingerprints and start time are what
 * the reply is checked with.
 */
#include "app/screens/probing/probe_batch.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace lumitrove::app {
namespace {

constexpr char kWorkerTimeoutReason[] = "timeout";

bool IsText(const ui::Value* value, std::string_view expected) {
  return value != nullptr && value->AsString() != nullptr && *value->AsString() == expected;
}

// Null for a missing value, one that is not an integer, or one below 1, so a latency of 0 counts
// as no measurement.
const int64_t* PositiveInt(const ui::Value* value) {
  if (value == nullptr) return nullptr;
  const int64_t* number = value->AsInt();
  return number != nullptr && *number >= 1 ? number : nullptr;
}

// A location without a fingerprint is sent as an explicit null, and its answer has to carry that
// null back; ResultsFrom builds the expected value through this same function.
ui::Value FingerprintValue(const std::optional<std::string>& fingerprint) {
  return fingerprint ? ui::Value(*fingerprint) : ui::Value();
}

}  // namespace

ui::Value PingBatchRequest::ToNative() const {
  ui::ValueList profiles;
  profiles.reserve(locations.size());
  for (const LocationModel& location : locations) {
    profiles.emplace_back(ui::ValueMap{
        {"profileId", location.profile_id},
        {"host", location.host},
        {"configFingerprint", FingerprintValue(location.config_fingerprint)},
    });
  }
  return ui::ValueMap{
      {"requestId", request_id},
      {"networkIdentity", context.identity},
      {"networkTransport", NetworkTransportName(context.transport)},
      {"profiles", std::move(profiles)},
  };
}

// Checks the envelope first, where one mismatch discards the whole reply, then each entry
// separately, where a mismatch drops just that entry. A profile missing from the returned map
// therefore means no usable answer, which differs from a present result in the unknown state.
std::map<std::string, PingProbeResult> PingBatchRequest::ResultsFrom(const ui::Value& reply,
                                                                     Instant now) const {
  std::map<std::string, PingProbeResult> results;
  if (reply.AsMap() == nullptr || !IsText(reply.Find("requestId"), request_id) ||
      !IsText(reply.Find("method"), "icmp") ||
      !IsText(reply.Find("networkIdentity"), context.identity) ||
      !IsText(reply.Find("networkTransport"), NetworkTransportName(context.transport))) {
    return results;
  }
  const ui::Value* entries = reply.Find("results");
  if (entries == nullptr || entries->AsList() == nullptr) return results;

  // Points into `locations`, which stays put for the length of this const call.
  std::map<std::string, const LocationModel*, std::less<>> targets;
  for (const LocationModel& location : locations) targets.emplace(location.profile_id, &location);
  // The accepted window allows for rounding and clock differences: a batch started at 10 s and
  // read at 12 s takes measurements from 9 s to 17 s, both ends included.
  const Instant earliest = started_at - std::chrono::seconds(1);
  const Instant latest = now + std::chrono::seconds(5);
  std::set<std::string, std::less<>> seen;

  for (const ui::Value& entry : *entries->AsList()) {
    if (entry.AsMap() == nullptr) continue;
    const ui::Value* id_value = entry.Find("profileId");
    if (id_value == nullptr || id_value->AsString() == nullptr) continue;
    const std::string& id = *id_value->AsString();
    auto target = targets.find(id);
    if (target == targets.end()) continue;
    // Two answers for one profile contradict each other: trust neither, nor any later one.
    if (!seen.insert(id).second) {
      results.erase(id);
      continue;
    }
    // Checked after the id is marked as seen, so even an entry with the wrong fingerprint counts
    // towards a duplicate. A key that is absent is refused, unlike one that holds null.
    const ui::Value* fingerprint = entry.Find("configFingerprint");
    if (fingerprint == nullptr ||
        *fingerprint != FingerprintValue(target->second->config_fingerprint)) {
      continue;
    }
    const ui::Value* status = entry.Find("status");
    // Unknown entries need no latency or time, and `checked_at` is left as Blank made it.
    if (IsText(status, "unknown")) {
      PingProbeResult result = PingProbeResult::Blank(context.transport);
      // The root worker says "timeout" for a host that never answered; the row calls both
      // "нет ответа". Hosts it could not use at all stay "не проверен".
      if (IsText(entry.Find("reason"), kNoResponseReason) ||
          IsText(entry.Find("reason"), kWorkerTimeoutReason)) {
        result.reason = kNoResponseReason;
      }
      results[id] = result;
      continue;
    }
    const int64_t* latency = PositiveInt(entry.Find("latencyMs"));
    const int64_t* measured = PositiveInt(entry.Find("measuredAtMillis"));
    if (!IsText(status, "reachable") || latency == nullptr || measured == nullptr) continue;
    const Instant measured_at = InstantFromMillis(*measured);
    if (measured_at < earliest || measured_at > latest) continue;
    PingProbeResult result = PingProbeResult::Blank(context.transport);
    result.state = PingProbeState::kReachable;
    result.ping_ms = *latency;
    result.checked_at = measured_at;
    results[id] = result;
  }
  return results;
}

std::vector<PingBatchRequest> SplitIntoPingBatches(
    const std::vector<LocationModel>& targets, const PhysicalNetworkContext& context,
    Instant started_at, const std::function<std::string()>& new_request_id) {
  std::vector<PingBatchRequest> batches;
  for (std::size_t begin = 0; begin < targets.size(); begin += kMaxPingBatchTargets) {
    // The last batch takes the remainder: 150 targets give the ranges 0-64, 64-128 and 128-150.
    // With no targets the loop never runs and no id is drawn.
    const std::size_t end = std::min(targets.size(), begin + kMaxPingBatchTargets);
    batches.push_back(PingBatchRequest{
        .request_id = new_request_id(),
        .context = context,
        .started_at = started_at,
        .locations = {targets.begin() + static_cast<std::ptrdiff_t>(begin),
                      targets.begin() + static_cast<std::ptrdiff_t>(end)},
    });
  }
  return batches;
}

}  // namespace lumitrove::app
