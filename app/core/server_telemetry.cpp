/*
 * Reads a server's load from JSON, writes it back under the same keys, and decides whether it is
 * recent enough to show. parse drops or clamps values out of range one by one, so a bad member
 * never rejects the whole record. isFresh then demands a complete reading, and labelAt relies on
 * that check before it dereferences the counts.
 */
#include "app/core/server_telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/core/json_readers.h"

namespace lumitrove::app {

std::optional<ServerOnlineTelemetry> ServerOnlineTelemetry::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ServerOnlineTelemetry t;
  std::optional<int64_t> online = readInt(Member(value, "online_users"));
  if (online && *online >= 0) t.onlineUsers = online;
  // Falls back to the raw count, not the filtered one: an online_users of -1 leaves onlineUsers
  // absent but arrives here as -1. A key that is present but unreadable gives nothing.
  t.serverOnlineUsers =
      value.contains("server_online_users") ? readInt(value["server_online_users"]) : online;
  std::optional<int64_t> capacity = readInt(Member(value, "capacity"));
  t.capacity = capacity && *capacity >= 1 ? *capacity : 0;
  const Json& load = Member(value, "load_percent");
  if (load.is_number()) {
    double percent = load.get<double>();
    if (std::isfinite(percent) && percent >= 0 && percent <= 100) t.loadPercent = percent;
  }
  const Json& measured = Member(value, "measured_at");
  if (!measured.is_null()) t.measuredAt = ParseIsoDateTime(TextOf(measured));
  // A missing limit becomes 90; 0 is raised to 1 and 600 is cut to 120.
  t.staleAfterSeconds =
      std::clamp<int64_t>(readInt(Member(value, "stale_after_seconds")).value_or(90), 1, 120);
  return t;
}

Json ServerOnlineTelemetry::toJson() const {
  Json json = Json::object();
  json["online_users"] = onlineUsers ? Json(*onlineUsers) : Json();
  std::optional<int64_t> server = serverOnlineUsers ? serverOnlineUsers : onlineUsers;
  json["server_online_users"] = server ? Json(*server) : Json();
  json["capacity"] = capacity;
  json["load_percent"] = loadPercent ? Json(*loadPercent) : Json();
  json["measured_at"] = measuredAt ? Json(FormatIsoUtc(*measuredAt)) : Json();
  json["stale_after_seconds"] = staleAfterSeconds;
  return json;
}

bool ServerOnlineTelemetry::isFresh(Instant time) const {
  if (!measuredAt || !onlineUsers || !loadPercent || capacity <= 0) return false;
  const auto age = time - *measuredAt;
  // With a limit of 90, ages from -5 s to 90 s inclusive are fresh.
  return age >= -std::chrono::seconds(5) && age <= std::chrono::seconds(staleAfterSeconds);
}

std::string ServerOnlineTelemetry::labelAt(Instant time) const {
  if (!isFresh(time)) return kNoOnlineData;
  const int64_t users = serverOnlineUsers ? *serverOnlineUsers : *onlineUsers;
  if (users < 0) return kNoOnlineData;
  // Nobody online is a known value, so it gives an empty label and not the no-data text.
  if (users == 0) return "";
  return "Онлайн: " + std::to_string(users);
}

uint64_t ServerOnlineTelemetry::metadataHash() const {
  uint64_t hash = 1469598103934665603ull;
  // Each part is xored in before a wrapping multiplication, so the order of the calls below is
  // part of the result.
  auto mix = [&hash](uint64_t part) { hash = (hash ^ part) * 1099511628211ull; };
  auto mix_optional = [&mix](const std::optional<int64_t>& v) {
    // Presence goes in separately, so an absent count and a count of 0 hash differently.
    mix(v.has_value());
    mix(static_cast<uint64_t>(v.value_or(0)));
  };
  mix_optional(onlineUsers);
  mix_optional(serverOnlineUsers);
  mix(static_cast<uint64_t>(capacity));
  mix(loadPercent.has_value());
  // Hashing the bits keeps fractions apart: 41.2 and 41.7 would be equal as integers.
  mix(std::bit_cast<uint64_t>(loadPercent.value_or(0.0)));
  mix_optional(measuredAt ? std::optional<int64_t>(MicrosecondsSinceEpoch(*measuredAt))
                          : std::nullopt);
  mix(static_cast<uint64_t>(staleAfterSeconds));
  return hash;
}

}  // namespace lumitrove::app
