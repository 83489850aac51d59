/*
 * Decides whether an error message may be shown: it is trimmed, then searched for technical words,
 * the service host and an address with a port, and one hit selects the fallback.
 */
#include "app/core/records/public_vpn_error.h"

#include <array>

#include <re2/re2.h>

#include "app/core/parsing/unicode_text.h"
#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

bool IsHidden(const std::string& text) {
  // Matched as substrings of the lower-cased text, so the entries must be lower-case, and "host"
  // also hits inside longer words.
  static constexpr std::array<std::string_view, 6> kTechnical = {
      "failed to connect", "exception", "timeout", "timed out", "unable to resolve", "host"};
  static const RE2 kAddressWithPort(R"(\b\d{1,3}(?:\.\d{1,3}){3}:\d+\b)");
  const std::string lower = ToLower(text);
  for (std::string_view word : kTechnical) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return lower.find(ToLower(kServiceHost)) != std::string::npos ||
         RE2::PartialMatch(text, kAddressWithPort);
}

}  // namespace

std::string PublicVpnErrorMessage(std::optional<std::string_view> message,
                                  std::string_view fallback) {
  const std::string text = Trim(message.value_or(""));
  if (text.empty() || IsHidden(text)) return std::string(fallback);
  return text;
}

}  // namespace lumitrove::app
