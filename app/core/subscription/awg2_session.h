#pragma once

// The subscription's device session: what the service gave this device when it activated a code,
// and what the last manifest said about the subscription. Kept in the profile library.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"

namespace lumitrove::app {

// What CopyWith of Awg2DeviceSession replaces.
struct Awg2DeviceSessionChanges {
  std::optional<Instant> expires_at = std::nullopt;
  bool clear_expires_at = false;
  std::optional<Instant> last_synced_at = std::nullopt;
  std::optional<int64_t> ready_count = std::nullopt;
  std::optional<int64_t> catalog_count = std::nullopt;
  std::optional<int64_t> retry_after_seconds = std::nullopt;
  bool clear_preparation_metadata = false;
  std::optional<std::string> owner_email = std::nullopt;
  bool clear_owner_email = false;
};

struct Awg2DeviceSession {
  std::string device_token;  // begins with the service's device-token prefix
  std::string device_id;
  std::string subscription_id;
  std::string status;  // "active", another status of the service, "unauthorized" or "inactive"
  std::optional<std::string> owner_email = std::nullopt;
  std::optional<Instant> expires_at = std::nullopt;
  std::optional<Instant> last_synced_at = std::nullopt;
  std::optional<int64_t> ready_count = std::nullopt;
  std::optional<int64_t> catalog_count = std::nullopt;
  std::optional<int64_t> retry_after_seconds = std::nullopt;

  // A token with the prefix, a device id and a subscription id: what every stored or activated
  // session must carry.
  bool HasIdentity() const;

  Json ToJson() const;
  // Throws FormatError "Некорректная сессия AWG2" for a token without the prefix or an empty id.
  static Awg2DeviceSession FromJson(const Json& record);

  using Changes = Awg2DeviceSessionChanges;
  // The same device with `status` replaced; a clear flag wins over a given value.
  Awg2DeviceSession CopyWith(std::string status, const Changes& changes = {}) const;

  // Whether the service is still preparing this active subscription's servers.
  bool IsPreparing(bool has_subscription_profiles, Instant now = WallNow()) const;
  std::string PreparationMessage() const;

  bool operator==(const Awg2DeviceSession&) const = default;
};

// A trimmed e-mail address of the form local@domain.tld, at most 254 characters; else nothing.
std::optional<std::string> ReadOwnerEmail(const Json& value);
// An integer from 0 to 10,000 by the rule of ReadInt; else nothing.
std::optional<int64_t> ReadCount(const Json& value);

}  // namespace lumitrove::app
