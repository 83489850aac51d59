#pragma once

// Turns a connection configuration into a profile: an AmneziaWG configuration in INI form (a .conf
// file or pasted text) or a JSON profile that already carries the device's settings text. Every
// failure is a FormatError whose message is meant for the user.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/client_profile.h"

namespace lumitrove::app {

class AwgConfigParser {
 public:
  // `preferred_name` may be empty; `now` gives the profile's id and creation time.
  static AwgClientProfile Parse(std::string_view text, std::string_view preferred_name,
                                Instant now = WallNow());

  // 64 lower-case hexadecimal digits of a 32-byte Base64 key; else a FormatError naming `label`.
  static std::string KeyToHex(std::string_view value, std::string_view label);
  // "address/length" with an IP address and a length that fits its family.
  static void ValidateCidr(std::string_view value, std::string_view label);
  // A loose test that keeps host names out: hexadecimal digits and colons, or four decimal
  // parts from 0 to 255.
  static bool IsIpAddress(std::string_view value);
  // Every value split at commas, trimmed, without the empty pieces.
  static std::vector<std::string> SplitValues(const std::vector<std::string>& values);

 private:
  static AwgClientProfile ParseClosedPayload(std::string_view text, std::string_view preferred_name,
                                             Instant now);
};

}  // namespace lumitrove::app
