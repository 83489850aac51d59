/*
 * Turns a server's load reading from JSON into a checked value, writes it back, and derives the
 * label and a hash from it. Parse drops or limits values out of range field by field, so one bad
 * field does not lose the rest. LabelAt relies on IsFresh, which demands a complete and recent
 * reading, before it uses a count.
 */
#include "app/core/records/server_telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"

namespace lumitrove::app {

std::optional<ServerOnlineTelemetry> ServerOnlineTelemetry::Parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ServerOnlineTelemetry t;
  std::optional<int64_t> online = ReadInt(Member(value, "online_users"));
  if (online && *online >= 0) t.online_users = online;
  // An absent key takes the user count as it was read, even a negative one that was dropped above.
  // A key that is present but unreadable gives no count. The check also guards the const
  // operator[], which needs an existing key.
  t.server_online_users =
      value.contains("server_online_users") ? ReadInt(value["server_online_users"]) : online;
  std::optional<int64_t> capacity = ReadInt(Member(value, "capacity"));
  t.capacity = capacity && *capacity >= 1 ? *capacity : 0;
  const Json& load = Member(value, "load_percent");
  if (load.is_number()) {
    double percent = load.get<double>();
    if (std::isfinite(percent) && percent >= 0 && percent <= 100) t.load_percent = percent;
  }
  const Json& measured = Member(value, "measured_at");
  if (!measured.is_null()) t.measured_at = ParseIsoDateTime(TextOf(measured));
  // A missing value gives 90, 500 becomes 120 and 0 becomes 1.
  t.stale_after_seconds =
      std::clamp<int64_t>(ReadInt(Member(value, "stale_after_seconds")).value_or(90), 1, 120);
  return t;
}

Json ServerOnlineTelemetry::ToJson() const {
  Json json = Json::object();
  json["online_users"] = online_users ? Json(*online_users) : Json();
  // Reading the output back therefore yields a server count even if only online_users was set.
  std::optional<int64_t> server = server_online_users ? server_online_users : online_users;
  json["server_online_users"] = server ? Json(*server) : Json();
  json["capacity"] = capacity;
  json["load_percent"] = load_percent ? Json(*load_percent) : Json();
  json["measured_at"] = measured_at ? Json(FormatIsoUtc(*measured_at)) : Json();
  json["stale_after_seconds"] = stale_after_seconds;
  return json;
}

bool ServerOnlineTelemetry::IsFresh(Instant time) const {
  if (!measured_at || !online_users || !load_percent || capacity <= 0) return false;
  const auto age = time - *measured_at;
  return age >= -std::chrono::seconds(5) && age <= std::chrono::seconds(stale_after_seconds);
}

std::string ServerOnlineTelemetry::LabelAt(Instant time) const {
  if (!IsFresh(time)) return kNoOnlineData;
  // IsFresh has made sure that online_users holds a value.
  const int64_t users = server_online_users ? *server_online_users : *online_users;
  if (users < 0) return kNoOnlineData;
  if (users == 0) return "";
  return "Онлайн: " + std::to_string(users);
}

uint64_t ServerOnlineTelemetry::MetadataHash() const {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t part) { hash = (hash ^ part) * 1099511628211ull; };
  auto mix_optional = [&mix](const std::optional<int64_t>& v) {
    // Mixing in the presence first keeps an absent value apart from a stored 0.
    mix(v.has_value());
    mix(static_cast<uint64_t>(v.value_or(0)));
  };
  mix_optional(online_users);
  mix_optional(server_online_users);
  mix(static_cast<uint64_t>(capacity));
  mix(load_percent.has_value());
  mix(std::bit_cast<uint64_t>(load_percent.value_or(0.0)));
  mix_optional(measured_at ? std::optional<int64_t>(MicrosecondsSinceEpoch(*measured_at))
                           : std::nullopt);
  mix(static_cast<uint64_t>(stale_after_seconds));
  return hash;
}

}  // namespace lumitrove::app
