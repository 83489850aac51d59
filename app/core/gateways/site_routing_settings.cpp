/*
 * Checks the replies of the site-routing channel and builds records from them, throwing
 * FormatError when a required part is missing or malformed. One rule, IsCanonicalDomain, guards
 * both the stored list and a freshly normalised input. A save result carries a settings value,
 * read by the same reader as a plain settings reply. DisplayFormOf stands apart: it turns a stored
 * ASCII domain into readable text through libidn2.
 */
#include "app/core/gateways/site_routing_settings.h"

#include <idn2.h>

#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

bool IsLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsCanonicalLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!IsLabelCharacter(c)) return false;
  }
  return true;
}

// Also true for an empty label; the caller passes only a label that IsCanonicalLabel has accepted,
// which is never empty.
bool IsAllDigits(std::string_view label) {
  for (char c : label) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsExactlyTrue(const ui::Value* value) { return value && value->AsBool() && *value->AsBool(); }

}  // namespace

bool SiteRoutingPolicy::IsCanonicalDomain(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  int labels = 0;
  std::string_view last;
  // A final dot is refused: in "ab.c." the last dot moves start to 5, the text's size, where
  // substr still gives an empty view, and an empty label is not canonical.
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!IsCanonicalLabel(label)) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && !IsAllDigits(last);
}

SiteRoutingSettings SiteRoutingSettings::FromNative(const ui::Value& reply) {
  const ui::Value* enabled = reply.Find(rpc::kSitesEnabledKey);
  const ui::Value* bypass = reply.Find(rpc::kSitesBypassRussianDomainsKey);
  const ui::Value* domains = reply.Find(rpc::kSitesExcludedDomainsKey);
  if (!reply.AsMap() || !enabled || !enabled->AsBool() || !bypass || !bypass->AsBool() ||
      !domains || !domains->AsList()) {
    throw FormatError("Invalid site routing settings");
  }
  const ui::ValueList& list = *domains->AsList();
  // The limit counts entries before the set merges duplicates: 257 equal domains are refused
  // although the set would hold one.
  if (list.size() > kMaxSiteRoutingDomains) throw FormatError("Invalid site routing domains");
  SiteRoutingSettings settings;
  for (const ui::Value& entry : list) {
    const std::string* domain = entry.AsString();
    if (!domain || !SiteRoutingPolicy::IsCanonicalDomain(*domain)) {
      throw FormatError("Invalid site routing domains");
    }
    settings.excluded_domains.insert(*domain);
  }
  settings.enabled = *enabled->AsBool();
  settings.bypass_russian_domains = *bypass->AsBool();
  // Unlike the fields above, these flags may be missing: an absent or non-boolean one reads as
  // false and does not fail the reply.
  settings.is_supported = IsExactlyTrue(reply.Find("isSupported"));
  settings.vpn_active = IsExactlyTrue(reply.Find("vpnActive"));
  // Without a boolean here the field stays empty, which keeps "not reported" apart from false.
  if (const ui::Value* lockdown = reply.Find("lockdownEnabled"); lockdown && lockdown->AsBool()) {
    settings.lockdown_enabled = *lockdown->AsBool();
  }
  return settings;
}

SiteRoutingSaveResult SiteRoutingSaveResult::FromNative(const ui::Value& reply) {
  const ui::Value* reconnecting = reply.Find("reconnecting");
  if (!reply.AsMap() || !reconnecting || !reconnecting->AsBool()) {
    throw FormatError("Invalid site routing save result");
  }
  // Missing settings go to the reader as an empty value, so the decision about them stays in one
  // place.
  const ui::Value* settings = reply.Find("settings");
  return {.settings = SiteRoutingSettings::FromNative(settings ? *settings : ui::Value()),
          .reconnecting = *reconnecting->AsBool()};
}

std::string DisplayFormOf(const std::string& ascii) {
  // Only labels starting with "xn--" hold encoded Unicode, so other domains skip the conversion.
  if (ascii.find("xn--") == std::string::npos) return ascii;
  char* unicode = nullptr;
  if (idn2_to_unicode_8z8z(ascii.c_str(), &unicode, 0) != IDN2_OK) return ascii;
  const std::string display(unicode);
  idn2_free(unicode);
  // What is shown must be the domain that is routed: one that reads as another domain, or
  // one that UTS #46 would not write this way, is shown as it is stored.
  char* back = nullptr;
  // For example "xn--bcher-kva.example" decodes to "bücher.example", which encodes back to the
  // same text and is therefore shown decoded.
  if (idn2_to_ascii_8z(display.c_str(), &back, IDN2_NONTRANSITIONAL) != IDN2_OK) return ascii;
  const bool same = ascii == back;
  idn2_free(back);
  return same ? display : ascii;
}

SiteRoutingDomain SiteRoutingDomain::FromNative(const ui::Value& reply) {
  const ui::Value* ascii = reply.Find("ascii");
  const ui::Value* display = reply.Find("display");
  if (!reply.AsMap() || !ascii || !ascii->AsString() || !display || !display->AsString() ||
      !SiteRoutingPolicy::IsCanonicalDomain(*ascii->AsString()) || IsBlank(*display->AsString())) {
    throw FormatError("Invalid normalized site domain");
  }
  return {.ascii = *ascii->AsString(), .display = *display->AsString()};
}

}  // namespace lumitrove::app
