#pragma once

// The subscription's device session: what the service gave this device when it activated a code,
// and what the last manifest said about the subscription. Kept in the profile library.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/iso_time.h"
#include "app/core/json.h"

namespace lumitrove::app {

// What copyWith of Awg2DeviceSession replaces.
struct Awg2DeviceSessionChanges {
  std::optional<Instant> expiresAt = std::nullopt;
  bool clearExpiresAt = false;
  std::optional<Instant> lastSyncedAt = std::nullopt;
  std::optional<int64_t> readyCount = std::nullopt;
  std::optional<int64_t> catalogCount = std::nullopt;
  std::optional<int64_t> retryAfterSeconds = std::nullopt;
  bool clearPreparationMetadata = false;
  std::optional<std::string> ownerEmail = std::nullopt;
  bool clearOwnerEmail = false;
};

struct Awg2DeviceSession {
  std::string deviceToken;  // begins with the service's device-token prefix
  std::string deviceId;
  std::string subscriptionId;
  std::string status;  // "active", another status of the service, "unauthorized" or "inactive"
  std::optional<std::string> ownerEmail = std::nullopt;
  std::optional<Instant> expiresAt = std::nullopt;
  std::optional<Instant> lastSyncedAt = std::nullopt;
  std::optional<int64_t> readyCount = std::nullopt;
  std::optional<int64_t> catalogCount = std::nullopt;
  std::optional<int64_t> retryAfterSeconds = std::nullopt;

  Json toJson() const;
  // Throws FormatError "Некорректная сессия AWG2" for a token without the prefix or an empty id.
  static Awg2DeviceSession fromJson(const Json& record);

  using Changes = Awg2DeviceSessionChanges;
  // The same device with `status` replaced; a clear flag wins over a given value.
  Awg2DeviceSession copyWith(std::string status, const Changes& changes = {}) const;

  // Whether the service is still preparing this active subscription's servers.
  bool isPreparing(bool has_subscription_profiles, Instant now = WallNow()) const;
  std::string preparationMessage() const;

  bool operator==(const Awg2DeviceSession&) const = default;
};

// A trimmed e-mail address of the form local@domain.tld, at most 254 characters; else nothing.
std::optional<std::string> readOwnerEmail(const Json& value);
// An integer from 0 to 10,000 by the rule of readInt; else nothing.
std::optional<int64_t> readCount(const Json& value);

}  // namespace lumitrove::app
