/*
 * Converts a device session to and from its stored JSON record, derives changed copies, and judges
 * from status, expiry and counts whether servers are still being prepared. Reading is strict about
 * the token and the two ids, without which the record is refused, and lenient about the rest,
 * where a bad value falls back to a default or to nothing. The e-mail and count readers at the end
 * do this filtering for fromJson.
 */
#include "app/core/awg2_session.h"

#include <nlohmann/json.hpp>

#include "app/core/app_errors.h"
#include "app/core/json_readers.h"
#include "app/core/service_settings.h"
#include "app/core/unicode_text.h"

namespace lumitrove::app {
namespace {

Json OptionalTime(const std::optional<Instant>& time) {
  return time ? Json(FormatIsoUtc(*time)) : Json();
}

std::optional<Instant> ReadTime(const Json& value) {
  std::optional<std::string> text = OptionalText(value);
  return text ? ParseIsoDateTime(*text) : std::nullopt;
}

}  // namespace

Json Awg2DeviceSession::toJson() const {
  Json json = Json::object();
  json["deviceToken"] = deviceToken;
  json["deviceId"] = deviceId;
  json["subscriptionId"] = subscriptionId;
  json["status"] = status;
  json["ownerEmail"] = ownerEmail ? Json(*ownerEmail) : Json();
  json["expiresAt"] = OptionalTime(expiresAt);
  json["lastSyncedAt"] = OptionalTime(lastSyncedAt);
  // Absent counts leave no key at all, while the address and the times above are written as null.
  if (readyCount) json["readyCount"] = *readyCount;
  if (catalogCount) json["catalogCount"] = *catalogCount;
  if (retryAfterSeconds) json["retryAfterSeconds"] = *retryAfterSeconds;
  return json;
}

Awg2DeviceSession Awg2DeviceSession::fromJson(const Json& record) {
  Awg2DeviceSession session;
  session.deviceToken = Trim(TextOr(record, "deviceToken", ""));
  session.deviceId = Trim(TextOr(record, "deviceId", ""));
  session.subscriptionId = Trim(TextOr(record, "subscriptionId", ""));
  // Trimming comes first, so an id made only of spaces counts as empty and is refused.
  if (!session.deviceToken.starts_with(kDeviceTokenPrefix) || session.deviceId.empty() ||
      session.subscriptionId.empty()) {
    throw FormatError("Некорректная сессия AWG2");
  }
  session.status = TextOr(record, "status", "active");
  session.ownerEmail = readOwnerEmail(Member(record, "ownerEmail"));
  session.expiresAt = ReadTime(Member(record, "expiresAt"));
  session.lastSyncedAt = ReadTime(Member(record, "lastSyncedAt"));
  session.readyCount = readCount(Member(record, "readyCount"));
  session.catalogCount = readCount(Member(record, "catalogCount"));
  session.retryAfterSeconds = readCount(Member(record, "retryAfterSeconds"));
  return session;
}

Awg2DeviceSession Awg2DeviceSession::copyWith(std::string new_status,
                                              const Changes& changes) const {
  Awg2DeviceSession copy = *this;
  copy.status = std::move(new_status);
  if (changes.clearOwnerEmail) {
    copy.ownerEmail.reset();
  } else if (changes.ownerEmail) {
    copy.ownerEmail = changes.ownerEmail;
  }
  if (changes.clearExpiresAt) {
    copy.expiresAt.reset();
  } else if (changes.expiresAt) {
    copy.expiresAt = changes.expiresAt;
  }
  if (changes.lastSyncedAt) copy.lastSyncedAt = changes.lastSyncedAt;
  // One flag drops the three counts together and ignores new ones given with it.
  if (changes.clearPreparationMetadata) {
    copy.readyCount.reset();
    copy.catalogCount.reset();
    copy.retryAfterSeconds.reset();
  } else {
    if (changes.readyCount) copy.readyCount = changes.readyCount;
    if (changes.catalogCount) copy.catalogCount = changes.catalogCount;
    if (changes.retryAfterSeconds) copy.retryAfterSeconds = changes.retryAfterSeconds;
  }
  return copy;
}

bool Awg2DeviceSession::isPreparing(bool has_subscription_profiles, Instant now) const {
  if (status != "active") return false;
  // A subscription that expires exactly now has already ended.
  if (expiresAt && *expiresAt <= now) return false;
  // Without a catalogue size, having subscription profiles ends the preparation. With one, the
  // ready count decides: 5 of 12 is preparing, 12 of 12 is not, and an empty catalogue compares 0
  // < 0, so it is not preparing either.
  if (!catalogCount) return !has_subscription_profiles;
  return readyCount.value_or(0) < *catalogCount;
}

std::string Awg2DeviceSession::preparationMessage() const {
  // An unset count does not equal 0, so an unknown catalogue size passes on to the next check.
  if (catalogCount == 0) {
    return "Подписка активна. Пока нет доступных серверов. Проверим список автоматически.";
  }
  if (!catalogCount) {
    return "Подписка активна. Готовим серверы. Список появится автоматически — добавлять "
           "подписку заново не нужно.";
  }
  return "Подписка активна. Готовим серверы: " + std::to_string(readyCount.value_or(0)) + " из " +
         std::to_string(*catalogCount) + ". Список обновится автоматически.";
}

std::optional<std::string> readOwnerEmail(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = Trim(value.get_ref<const std::string&>());
  // The limit counts code points, not bytes, so the two-byte letters of a Cyrillic address count
  // once each.
  if (text.empty() || CodePointCount(text) > 254 || ContainsWhitespace(text)) return std::nullopt;
  const std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) {
    return std::nullopt;
  }
  // The check cuts off the first and last character before looking for a dot, which tests both
  // sides at once: b.c leaves the dot, while .com leaves co and is refused.
  const std::string_view domain = std::string_view(text).substr(at + 1);
  // Some dot with at least one character on each side of it.
  if (domain.size() < 3 ||
      domain.substr(1, domain.size() - 2).find('.') == std::string_view::npos) {
    return std::nullopt;
  }
  return text;
}

std::optional<int64_t> readCount(const Json& value) {
  std::optional<int64_t> count = readInt(value);
  if (!count || *count < 0 || *count > 10'000) return std::nullopt;
  return count;
}

}  // namespace lumitrove::app
