/*
 * Turns what a user enters as a site into a canonical domain, and reads and saves the excluded
 * domains together with two switches. NormalizeDomainInput trims the text, takes the host out of a
 * link, lowercases it and converts it through IDNA; SaveSites stores only the ASCII form.
 * SaveSites builds the complete new settings before its single store change, so a refused entry
 * leaves the saved settings as they were. SiteMap and SaveSites both query the status and report
 * settings in the same shape.
 */
#include "cmd/lumitrove-broker/site_settings.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace lumitrove::broker {
namespace {

using base::Error;

constexpr size_t kMaxSites = 256;
constexpr size_t kMaxInput = 4096;
constexpr size_t kMaxDomain = 253;
constexpr size_t kMaxLabel = 63;

Error StorageUnreadable() {
  return Error::User("site_routing_storage", "Не удалось прочитать сохранённые настройки");
}
Error InvalidSettings(const char* message) { return Error::User("site_routing_invalid", message); }

// A missing or non-string stage counts as inactive; reading it as a string without the check would
// throw.
bool StageIsActive(const Json& status) {
  auto stage = status.find("stage");
  if (stage == status.end() || !stage->is_string()) return false;
  auto text = stage->get<std::string>();
  return text == "connected" || text == "ready";
}

// The saved settings are reported even when the status query got no answer; isSupported is then
// false.
Json SettingsReply(const SiteSettings& s, bool answered, bool vpn_active) {
  Json reply;
  reply["enabled"] = s.enabled;
  reply["bypassRussianDomains"] = s.bypass_russian_domains;
  reply["excludedDomains"] = s.excluded_domains;
  reply["isSupported"] = answered;
  reply["lockdownEnabled"] = false;
  reply["vpnActive"] = vpn_active;
  return reply;
}

// Decodes one UTF-8 code point at `pos` (or the one ending just before `pos` when backwards);
// returns its length, 0 for a malformed sequence.
size_t CodePointAt(std::string_view s, size_t pos, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  // The lead byte's high bits give the length: 0xC2 >> 5 is 6, so two bytes. A continuation byte
  // such as 0xA0 matches no pattern and gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  // The mask strips the length bits: 0x1f for two bytes, 0x0f for three, 0x07 for four. For C2 A0,
  // 0x02 shifted by 6 is 0x80, and adding 0x20 gives U+00A0.
  cp = len == 1 ? c : c & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char cc = static_cast<unsigned char>(s[pos + i]);
    if ((cc >> 6) != 2) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  return len;
}

bool IsUnicodeSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

// Malformed UTF-8 at either end stops the trimming there and stays in the text.
std::string_view TrimUnicodeSpace(std::string_view s) {
  for (;;) {
    char32_t cp = 0;
    size_t len = s.empty() ? 0 : CodePointAt(s, 0, cp);
    if (len == 0 || !IsUnicodeSpace(cp)) break;
    s.remove_prefix(len);
  }
  for (;;) {
    if (s.empty()) break;
    // Steps back over continuation bytes to the lead byte. For "a" followed by C2 A0, start moves
    // from 2 to 1, and 1 + 2 matches the size, so both bytes are removed together.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
    char32_t cp = 0;
    size_t len = CodePointAt(s, start, cp);
    if (len == 0 || start + len != s.size() || !IsUnicodeSpace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

// The host of an http or https link: no user information, no port, not an address literal.
base::Result<std::string> LinkHost(std::string_view text) {
  Error invalid("invalid URL");
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon, 3) != "://") return invalid;
  std::string scheme(text.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return invalid;
  std::string_view rest = text.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return invalid;
  if (authority.empty() || authority.front() == '[') return invalid;
  if (authority.find(':') != std::string_view::npos) return invalid;
  return std::string(authority);
}

bool IsIpAddress(const std::string& text) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

struct FreeIdn2 {
  void operator()(char* p) const { idn2_free(p); }
};

base::Result<std::string> ToAscii(const std::string& host) {
  char* out = nullptr;
  // The nontransitional flag keeps letters such as ß distinct instead of mapping them to "ss".
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()),
                          reinterpret_cast<uint8_t**>(&out),
                          IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_USE_STD3_ASCII_RULES);
  // libidn2 allocates the result, so it is owned before the status check and freed on every
  // return.
  std::unique_ptr<char, FreeIdn2> owned(out);
  if (rc != IDN2_OK) return Error("invalid domain");
  return std::string(out);
}

base::Result<std::string> ToUnicode(const std::string& ascii) {
  char* out = nullptr;
  int rc = idn2_to_unicode_8z8z(ascii.c_str(), &out, IDN2_USE_STD3_ASCII_RULES);
  std::unique_ptr<char, FreeIdn2> owned(out);
  if (rc != IDN2_OK) return Error("invalid IDNA");
  return std::string(out);
}

// Expects lowercase ASCII, because uppercase letters are refused here, not folded.
bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

// Returns the ASCII form, used for comparing and storing, along with the Unicode form. Both a bare
// host and an http or https link are accepted.
base::Result<DomainForms> NormalizeDomainInput(std::string_view input) {
  std::string_view text = TrimUnicodeSpace(input);
  // The explicit length 6 is needed because the set starts with a NUL; built from the bare
  // literal, the view would be empty and match nothing.
  if (text.empty() || text.size() > kMaxInput ||
      text.find_first_of(std::string_view("\0\r\n\t\\*", 6)) != std::string_view::npos) {
    return Error("invalid domain");
  }
  std::string host;
  if (text.find("://") != std::string_view::npos) {
    auto link = LinkHost(text);
    if (!link) return link.error();
    host = std::move(*link);
  } else {
    if (text.find_first_of("/?#:@[]") != std::string_view::npos) return Error("invalid host");
    host = std::string(text);
  }
  // Only ASCII is lowercased here. Passing single bytes of a UTF-8 sequence to tolower could alter
  // them under some locales; other scripts are left to the IDNA conversion.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  // Drops the root dot, so "example.com." and "example.com" give the same result.
  if (!host.empty() && host.back() == '.') host.pop_back();
  // libidn2 drops some ASCII that the strict rules refuse (an underscore vanishes), so ASCII
  // is held to letters, digits, hyphens and dots before the conversion.
  if (std::any_of(host.begin(), host.end(), [](unsigned char c) {
        return c < 0x80 && !std::isalnum(c) && c != '-' && c != '.';
      })) {
    return Error("invalid domain");
  }

  auto ascii = ToAscii(host);
  if (!ascii) return ascii.error();
  // The limits apply to the converted name, since the ASCII encoding can be longer than the text
  // entered.
  if (ascii->size() > kMaxDomain) return Error("invalid domain");
  if (IsIpAddress(*ascii)) return Error("invalid domain");
  if (ascii->find('.') == std::string::npos) return Error("domain needs suffix");
  std::string_view rest = *ascii;
  for (;;) {
    size_t dot = rest.find('.');
    // Without a dot left, substr takes the whole remainder, so the last label is checked before
    // the loop ends.
    if (!IsLabel(rest.substr(0, dot))) return Error("invalid label");
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  auto display = ToUnicode(*ascii);
  if (!display) return display.error();
  // The Unicode form must convert back to the same ASCII name, or the two forms could stand for
  // different domains.
  auto again = ToAscii(*display);
  if (!again || *again != *ascii) return Error("invalid IDNA");
  return DomainForms{std::move(*ascii), std::move(*display)};
}

base::Result<SiteSettings> Sites(const SecureStore& store) {
  SiteSettings sites;
  // The settings are copied inside the callback, so the result does not refer to the store's
  // state.
  if (!store.Read([&](const UserState& s) { sites = s.sites; })) return StorageUnreadable();
  return sites;
}

base::Result<Json> SiteMap(const base::Context& ctx, const SecureStore& store,
                           const StatusQuery& status) {
  // Storage is read first, so an unreadable store returns without a status query.
  auto sites = Sites(store);
  if (!sites) return sites.error();
  auto [helper, answered] = status(ctx);
  return SettingsReply(*sites, answered, StageIsActive(helper));
}

base::Result<Json> SaveSites(const base::Context& ctx, SecureStore& store,
                             const StatusQuery& status, std::string_view raw_args) {
  auto args = ArgsMap(raw_args);
  if (!args) return args.error();
  auto enabled = args->find("enabled");
  auto russian = args->find("bypassRussianDomains");
  if (enabled == args->end() || !enabled->is_boolean() || russian == args->end() ||
      !russian->is_boolean()) {
    return InvalidSettings("Неверные настройки сайтов");
  }
  auto domains = args->find("excludedDomains");
  // The cap counts raw entries, before duplicates are merged: 257 copies of one domain are
  // refused.
  if (domains == args->end() || !domains->is_array() || domains->size() > kMaxSites) {
    return InvalidSettings("Слишком большой список сайтов");
  }
  // One status answer serves both the check below and the reply, so the two cannot disagree.
  auto [helper, answered] = status(ctx);
  bool vpn_active = StageIsActive(helper);
  SiteSettings sites;
  sites.enabled = enabled->get<bool>();
  sites.bypass_russian_domains = russian->get<bool>();
  // Only enabling needs an answer from the status query; disabled settings can be saved without
  // it.
  if (sites.enabled && !answered) {
    return Error::User("unsupported", "Служба подключения недоступна");
  }
  for (const auto& entry : *domains) {
    if (!entry.is_string()) return InvalidSettings("Неверный домен");
    auto domain = NormalizeDomainInput(entry.get<std::string>());
    // One bad entry refuses the whole list, and the exact reason is replaced by a single message
    // for the user.
    if (!domain) {
      return Error::User("site_routing_domain_invalid", "Проверьте домены в списке");
    }
    auto& list = sites.excluded_domains;
    if (std::find(list.begin(), list.end(), domain->ascii) == list.end()) {
      list.push_back(std::move(domain->ascii));
    }
  }
  // Sorting makes the saved list independent of the order of entry.
  std::sort(sites.excluded_domains.begin(), sites.excluded_domains.end());
  auto changed = store.Change([&](UserState& s) {
    // Copied, not moved, because the reply below still reads sites.
    s.sites = sites;
    return base::Ok();
  });
  if (!changed) {
    return Error::User("site_routing_storage", "Не удалось сохранить настройки сайтов");
  }
  Json reply;
  reply["settings"] = SettingsReply(sites, answered, vpn_active);
  reply["reconnecting"] = false;
  return reply;
}

}  // namespace lumitrove::broker
