/*
 * Extracts an activation code from a launch's text, or gives nothing. A bare code is returned at
 * once; otherwise the part before the question mark must match a known link base, and the query is
 * walked for its code parameter. The value is unescaped first and then held to the same check as a
 * bare code.
 */
#include "desktop/activation_link.h"

#include "base/text.h"
#include "desktop/service_links.h"

namespace lumitrove::desktop {
namespace {

bool IsUrlSafeBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool IsLinkBase(std::string_view base) {
  std::string lower = base::AsciiLower(base);
  // Case is ignored for the base only; parameter names and the code stay case-sensitive.
  std::string page = base::AsciiLower(kConnectPageUrl);
  return lower == "lumitrove://connect" || lower == "lumitrove://connect/" || lower == page ||
         lower == page + "/";
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be present: "%4" at the end fails, while "%5F" gives 5 * 16 + 15 = 95, an
    // underscore.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = base::HexDigitValue(text[i + 1]);
    int lo = base::HexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

bool IsActivationCode(std::string_view text) {
  if (text.size() != kActivationCodeBytes || !text.starts_with(kActivationCodePrefix)) {
    return false;
  }
  for (char c : text.substr(kActivationCodePrefix.size())) {
    if (!IsUrlSafeBase64(c)) return false;
  }
  return true;
}

std::optional<std::string> ParseActivationLink(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationLinkBytes) return std::nullopt;
  if (IsActivationCode(text)) return std::string(text);
  size_t question = text.find('?');
  // Without a question mark, substr takes the whole text.
  if (!IsLinkBase(text.substr(0, question))) return std::nullopt;
  if (question == std::string_view::npos) return std::nullopt;

  std::optional<std::string> code;
  std::string_view rest = text.substr(question + 1);
  for (;;) {
    size_t amp = rest.find('&');
    std::string_view param = rest.substr(0, amp);
    if (param.starts_with("code=")) {
      // The walk goes on after a code is found, so a second one rejects the link even if both are
      // valid.
      if (code) return std::nullopt;
      auto decoded = PercentDecode(param.substr(5));
      if (!decoded || !IsActivationCode(*decoded)) return std::nullopt;
      code = std::move(decoded);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return code;
}

}  // namespace lumitrove::desktop
