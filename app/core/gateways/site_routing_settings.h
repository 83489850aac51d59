#pragma once

// The user's site exceptions as the broker stores them, and the records its site-routing channel
// answers with. The broker normalises domains; the application accepts only canonical ones.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ui/async/errors.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

struct SiteRoutingSettings {
  bool enabled = false;
  bool bypass_russian_domains = true;
  std::set<std::string> excluded_domains;  // canonical ASCII domains
  bool is_supported = false;
  bool vpn_active = false;  // the tunnel is up
  // The system blocks direct connections, so exceptions cannot apply.
  std::optional<bool> lockdown_enabled;

  // What the screen shows when the broker has no site-routing channel.
  static SiteRoutingSettings Unavailable() { return {}; }

  // Throws FormatError "Invalid site routing settings" or "Invalid site routing domains".
  static SiteRoutingSettings FromNative(const ui::Value& reply);

  bool operator==(const SiteRoutingSettings&) const = default;
};

struct SiteRoutingSaveResult {
  SiteRoutingSettings settings;  // as stored after the save
  bool reconnecting = false;

  // Throws FormatError "Invalid site routing save result", or what the settings' reader throws.
  static SiteRoutingSaveResult FromNative(const ui::Value& reply);
};

struct SiteRoutingDomain {
  std::string ascii;    // the canonical form, the key of the list
  std::string display;  // the form to show, with Cyrillic letters for example

  // Throws FormatError "Invalid normalized site domain".
  static SiteRoutingDomain FromNative(const ui::Value& reply);

  bool operator==(const SiteRoutingDomain&) const = default;
};

// The form to show for a canonical domain that comes without one (the stored list): its
// labels decoded to Unicode, or the domain itself when that decoding fails or does not encode
// back to exactly this domain.
std::string DisplayFormOf(const std::string& ascii);

class SiteRoutingPolicy {
 public:
  SiteRoutingPolicy() = delete;

  // 1 to 253 characters, at least two labels of 1 to 63 lower-case letters, digits and inner
  // hyphens, and a last label that is not all digits.
  static bool IsCanonicalDomain(std::string_view text);
};

// A failure of the site-routing channel: "unsupported", "site_routing_timeout" or the broker's
// own code.
class SiteRoutingException : public ui::AppError {
 public:
  explicit SiteRoutingException(std::string code) : AppError(code, code) {}
};

// The most domains the user may keep.
inline constexpr std::size_t kMaxSiteRoutingDomains = 256;

}  // namespace lumitrove::app
