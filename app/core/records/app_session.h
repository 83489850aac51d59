#pragma once

// The account that the shell and the home screen show: the subscription's owner, or the local
// profile when there is no subscription. Made by the application root from its library.

#include <cstdint>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"

namespace lumitrove::app {

struct AppSession {
  std::string email = {};
  std::string display_name = {};
  std::string device_id = {};
  std::string device_label = {};
  std::string api_token = {};
  Instant subscription_expires_at = {};
  int64_t active_device_count = 0;
  std::string traffic_label = {};

  // Up to two user-perceived characters, upper-cased: the first of the first and of the last
  // word of the display name, the first two of a single word, else the first two of the e-mail.
  std::string initials() const;
  Json ToJson() const;

  bool operator==(const AppSession&) const = default;
};

}  // namespace lumitrove::app
