/*
 * Turns a device session into its stored JSON and back, derives updated copies, and decides
 * whether servers are still being prepared and what to tell the user meanwhile. Reading is strict
 * only about the identity: without it the record is refused, while an unusable address, time or
 * count just reads as absent. The two readers at the end set the limits for addresses and counts.
 * Sessions are plain values, so an update returns a new one and leaves the old one unchanged.
 */
#include "app/core/subscription/awg2_session.h"

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

// A missing time becomes null, so its key is still written, unlike the counts in ToJson.
Json OptionalTime(const std::optional<Instant>& time) {
  return time ? Json(FormatIsoUtc(*time)) : Json();
}

// Text that is not a date gives nothing instead of an exception, so a damaged time does not cost
// the user the stored session.
std::optional<Instant> ReadTime(const Json& value) {
  std::optional<std::string> text = OptionalText(value);
  return text ? ParseIsoDateTime(*text) : std::nullopt;
}

}  // namespace

Json Awg2DeviceSession::ToJson() const {
  Json json = Json::object();
  json["deviceToken"] = device_token;
  json["deviceId"] = device_id;
  json["subscriptionId"] = subscription_id;
  json["status"] = status;
  json["ownerEmail"] = owner_email ? Json(*owner_email) : Json();
  json["expiresAt"] = OptionalTime(expires_at);
  json["lastSyncedAt"] = OptionalTime(last_synced_at);
  // An absent count leaves its key out, while a count of 0 is written: zero and unknown mean
  // different things to IsPreparing.
  if (ready_count) json["readyCount"] = *ready_count;
  if (catalog_count) json["catalogCount"] = *catalog_count;
  if (retry_after_seconds) json["retryAfterSeconds"] = *retry_after_seconds;
  return json;
}

// Looks only at the token's prefix, not at its length or the characters after it.
bool Awg2DeviceSession::HasIdentity() const {
  return device_token.starts_with(kDeviceTokenPrefix) && !device_id.empty() &&
         !subscription_id.empty();
}

Awg2DeviceSession Awg2DeviceSession::FromJson(const Json& record) {
  Awg2DeviceSession session;
  session.device_token = Trim(TextOr(record, "deviceToken", ""));
  session.device_id = Trim(TextOr(record, "deviceId", ""));
  session.subscription_id = Trim(TextOr(record, "subscriptionId", ""));
  // Checked after trimming, so an id of spaces alone counts as empty.
  if (!session.HasIdentity()) {
    throw FormatError("Некорректная сессия AWG2");
  }
  session.status = TextOr(record, "status", "active");
  session.owner_email = ReadOwnerEmail(Member(record, "ownerEmail"));
  session.expires_at = ReadTime(Member(record, "expiresAt"));
  session.last_synced_at = ReadTime(Member(record, "lastSyncedAt"));
  session.ready_count = ReadCount(Member(record, "readyCount"));
  session.catalog_count = ReadCount(Member(record, "catalogCount"));
  session.retry_after_seconds = ReadCount(Member(record, "retryAfterSeconds"));
  return session;
}

// A change that is not given keeps the old value; emptying a field takes its clear flag. The sync
// time has no such flag and can only be replaced.
Awg2DeviceSession Awg2DeviceSession::CopyWith(std::string new_status,
                                              const Changes& changes) const {
  Awg2DeviceSession copy = *this;
  copy.status = std::move(new_status);
  if (changes.clear_owner_email) {
    copy.owner_email.reset();
  } else if (changes.owner_email) {
    copy.owner_email = changes.owner_email;
  }
  if (changes.clear_expires_at) {
    copy.expires_at.reset();
  } else if (changes.expires_at) {
    copy.expires_at = changes.expires_at;
  }
  if (changes.last_synced_at) copy.last_synced_at = changes.last_synced_at;
  // Drops the three values together, even if new counts came in the same call.
  if (changes.clear_preparation_metadata) {
    copy.ready_count.reset();
    copy.catalog_count.reset();
    copy.retry_after_seconds.reset();
  } else {
    if (changes.ready_count) copy.ready_count = changes.ready_count;
    if (changes.catalog_count) copy.catalog_count = changes.catalog_count;
    if (changes.retry_after_seconds) copy.retry_after_seconds = changes.retry_after_seconds;
  }
  return copy;
}

// An expiry equal to `now` already counts as past. Without a catalog count, having any profiles
// means the work is done. With one, a missing ready count is taken as 0: none of 12 is still
// preparing, 12 of 12 is not, and a catalog of 0 is not either.
bool Awg2DeviceSession::IsPreparing(bool has_subscription_profiles, Instant now) const {
  if (status != "active") return false;
  if (expires_at && *expires_at <= now) return false;
  if (!catalog_count) return !has_subscription_profiles;
  return ready_count.value_or(0) < *catalog_count;
}

// The text calls the subscription active without looking at status or expiry, so that has to be
// settled by the caller.
std::string Awg2DeviceSession::PreparationMessage() const {
  // An empty optional does not equal 0, so an unknown catalog falls through to the next case.
  if (catalog_count == 0) {
    return "Подписка активна. Пока нет доступных серверов. Проверим список автоматически.";
  }
  if (!catalog_count) {
    return "Подписка активна. Готовим серверы. Список появится автоматически — добавлять "
           "подписку заново не нужно.";
  }
  return "Подписка активна. Готовим серверы: " + std::to_string(ready_count.value_or(0)) + " из " +
         std::to_string(*catalog_count) + ". Список обновится автоматически.";
}

std::optional<std::string> ReadOwnerEmail(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = Trim(value.get_ref<const std::string&>());
  // The limit is in code points, not bytes, so a Cyrillic address gets the same length as a Latin
  // one.
  if (text.empty() || CodePointCount(text) > 254 || ContainsWhitespace(text)) return std::nullopt;
  const std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) {
    return std::nullopt;
  }
  // The search leaves out the first and last character: "b.c" leaves "." and passes, while ".com"
  // leaves "co" and fails. The size test must come first, since size() - 2 would wrap around for a
  // shorter domain.
  const std::string_view domain = std::string_view(text).substr(at + 1);
  // Some dot with at least one character on each side of it.
  if (domain.size() < 3 ||
      domain.substr(1, domain.size() - 2).find('.') == std::string_view::npos) {
    return std::nullopt;
  }
  return text;
}

// A value out of range is dropped, not clamped: 10,000 stays and 10,001 gives nothing. The retry
// delay is held to the same range.
std::optional<int64_t> ReadCount(const Json& value) {
  std::optional<int64_t> count = ReadInt(value);
  if (!count || *count < 0 || *count > 10'000) return std::nullopt;
  return count;
}

}  // namespace lumitrove::app
