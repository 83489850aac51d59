#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumitrove::broker {

// The user's site exceptions as stored.
struct SiteSettings {
  bool enabled = false;
  bool bypass_russian_domains = true;
  std::vector<std::string> excluded_domains;  // ASCII forms, unique, sorted by bytes

  friend bool operator==(const SiteSettings&, const SiteSettings&) = default;
};

// What presence reports need to identify the device to the service.
struct PresenceSettings {
  std::string device_token;
  std::string device_id;
  std::map<std::string, std::string> profiles;

  friend bool operator==(const PresenceSettings&, const PresenceSettings&) = default;
};

// Everything kept for one desktop user across restarts; the plaintext of user-state.json.
struct UserState {
  int64_t version = 1;
  std::string device_id;
  std::optional<std::string> library;  // the application's profile library, stored verbatim
  SiteSettings sites;
  std::string ping_cache;          // opaque to the broker
  std::string update_preferences;  // opaque to the broker
  std::optional<PresenceSettings> presence;
  uint64_t sequence = 0;

  friend bool operator==(const UserState&, const UserState&) = default;
};

// Largest plaintext state that is written.
inline constexpr size_t kMaxStateJson = 8 * 1024 * 1024;

// The services' JSON rules apply: keys are matched without regard to case, keys missing from the
// text keep the defaults of a new state, unknown keys are ignored and a value of the wrong type
// fails the decode. Version and device id are the caller's to check.
base::Result<std::string> EncodeUserState(const UserState& state);
base::Result<UserState> DecodeUserState(std::string_view json);

// A random version-4 UUID in its lowercase hyphenated form.
base::Result<std::string> NewDeviceId();

}  // namespace lumitrove::broker
