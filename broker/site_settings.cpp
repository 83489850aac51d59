/*
 * Reads, checks and stores the site routing settings and encodes the replies about them. SiteMap
 * joins the stored copy from Sites with the helper's status. SaveSites decodes the raw arguments,
 * queries the helper, normalises the domains through NormalizeDomainInput, tries them on the
 * engine's policy, stores them and then applies them. A refused argument or domain returns before
 * the store is changed, so the earlier settings stay in place. The store, the status query and the
 * apply callback come from the caller; nothing is kept here between calls.
 */
#include "broker/site_settings.h"

#include <algorithm>

#include "base/text.h"
#include "broker/messages.h"
#include "rpc/tunnel_status.h"
#include "rpc/wire_names.h"
#include "siterouting/domain_name.h"
#include "siterouting/policy.h"

namespace lumitrove::broker {
namespace {

using base::Error;

constexpr size_t kMaxSites = 256;
constexpr size_t kMaxInput = 4096;

Error StorageUnreadable() {
  return Error::User("site_routing_storage", messages::kSitesUnreadable);
}
Error InvalidSettings(const char* message) { return Error::User("site_routing_invalid", message); }

// A status that does not decode counts as inactive, as does a stage other than kConnected.
bool StageIsActive(const rpc::RawJson& status) {
  auto record = rpc::Decode<rpc::helper::StatusRecord>(status.text);
  return record && record->stage == rpc::helper::Stage::kConnected;
}

// The getSettings reply, and the settings in the saveSettings reply.
struct SettingsReply {
  // Held by reference, so the settings must outlive the reply. Both callers pass a local and
  // encode it in the same expression.
  const SiteSettings& sites;
  bool answered = false;
  bool vpn_active = false;
};
void WriteJson(rpc::ObjectWriter& o, const SettingsReply& r) {
  o.Field(rpc::kSitesEnabledKey, r.sites.enabled)
      .Field(rpc::kSitesBypassRussianDomainsKey, r.sites.bypass_russian_domains)
      .Field(rpc::kSitesExcludedDomainsKey, r.sites.excluded_domains)
      .Field("isSupported", r.answered)
      .Field("lockdownEnabled", false)
      .Field("vpnActive", r.vpn_active);
}

struct SaveReply {
  SettingsReply settings;
  bool reconnecting = false;
};
void WriteJson(rpc::ObjectWriter& o, const SaveReply& r) {
  o.Field("settings", r.settings).Field("reconnecting", r.reconnecting);
}

// The saveSettings arguments, each kept raw so that a missing or mistyped one gets its own
// refusal.
struct SaveArgs {
  rpc::RawJson enabled;
  rpc::RawJson bypass_russian_domains;
  rpc::RawJson excluded_domains;
};
void ReadJson(rpc::ObjectReader& r, SaveArgs& a) {
  r.Optional(rpc::kSitesEnabledKey, a.enabled)
      .Optional(rpc::kSitesBypassRussianDomainsKey, a.bypass_russian_domains)
      .Optional(rpc::kSitesExcludedDomainsKey, a.excluded_domains);
}

bool IsBool(const rpc::RawJson& value) { return rpc::KindOf(value.text) == rpc::JsonKind::kBool; }

// The host of an http or https link: no user information, no port, not an address literal.
base::Result<std::string> LinkHost(std::string_view text) {
  Error invalid("invalid URL");
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon, 3) != "://") return invalid;
  const std::string scheme = base::AsciiLower(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return invalid;
  std::string_view rest = text.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return invalid;
  if (authority.empty() || authority.front() == '[') return invalid;
  if (authority.find(':') != std::string_view::npos) return invalid;
  return std::string(authority);
}

}  // namespace

base::Result<DomainForms> NormalizeDomainInput(std::string_view input) {
  std::string_view text = siterouting::TrimUnicodeSpace(input);
  // The limit is in bytes and applies after trimming. The set starts with a NUL, so its length of
  // 6 is given explicitly; a plain literal would end at once and match nothing.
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
    // Input without "://" must be a bare host: "example.com:443" is refused, not shortened.
    if (text.find_first_of("/?#:@[]") != std::string_view::npos) return Error("invalid host");
    host = std::string(text);
  }
  auto lower = siterouting::UnicodeLower(host);
  if (!lower) return Error("invalid domain");
  // Just one dot goes. "example.com.." keeps an empty last label, which the DNS length check then
  // refuses.
  if (!lower->empty() && lower->back() == '.') lower->pop_back();

  auto ascii = siterouting::IdnaToAscii(*lower, {.verify_dns_length = true});
  if (!ascii) return Error("invalid domain");
  switch (siterouting::CheckAsciiName(*ascii)) {
    case siterouting::AsciiNameFault::kNone:
      break;
    case siterouting::AsciiNameFault::kTooLong:
    case siterouting::AsciiNameFault::kIpAddress:
      return Error("invalid domain");
    case siterouting::AsciiNameFault::kTooFewLabels:
      return Error("domain needs suffix");
    case siterouting::AsciiNameFault::kBadLabel:
      return Error("invalid label");
  }
  auto display = siterouting::IdnaToUnicode(*ascii);
  if (!display) return Error("invalid IDNA");
  // The display form must convert back to the same ASCII name, otherwise the name shown would
  // stand for a different domain than the one stored.
  auto again = siterouting::IdnaToAscii(*display, {.verify_dns_length = true});
  if (!again || *again != *ascii) return Error("invalid IDNA");
  return DomainForms{std::move(*ascii), std::move(*display)};
}

base::Result<SiteSettings> Sites(const base::Context& ctx, SecureStore& store) {
  SiteSettings sites;
  // The callback copies the settings out, so no reference into the store's state is used after
  // Read returns.
  if (!store.Read(ctx, [&](const UserState& s) { sites = s.sites; })) return StorageUnreadable();
  return sites;
}

base::Result<rpc::RawJson> SiteMap(const base::Context& ctx, SecureStore& store,
                                   const StatusQuery& status) {
  auto sites = Sites(ctx, store);
  if (!sites) return sites.error();
  auto [helper, answered] = status(ctx);
  return JsonReply(SettingsReply{*sites, answered, StageIsActive(helper)});
}

base::Result<rpc::RawJson> SaveSites(const base::Context& ctx, SecureStore& store,
                                     const StatusQuery& status, const ApplySites& apply,
                                     std::string_view raw_args) {
  auto args = ArgsMap(raw_args);
  if (!args) return args.error();
  auto read = rpc::Decode<SaveArgs>(args->text);
  if (!read) return InvalidSettings(messages::kSitesInvalid);
  if (!IsBool(read->enabled) || !IsBool(read->bypass_russian_domains)) {
    return InvalidSettings(messages::kSitesInvalid);
  }
  std::vector<rpc::RawJson> domains;
  // Entries are counted before duplicates are dropped, so 257 copies of one domain are refused.
  if (!rpc::ReadValue(read->excluded_domains.text, domains) || domains.size() > kMaxSites) {
    return InvalidSettings(messages::kSitesTooMany);
  }
  // Queried before anything is stored, so vpn_active describes the tunnel as it was under the old
  // settings.
  auto [helper, answered] = status(ctx);
  bool vpn_active = StageIsActive(helper);
  SiteSettings sites;
  // IsBool has passed both values, so text other than "true" is taken as false.
  sites.enabled = read->enabled.text == "true";
  sites.bypass_russian_domains = read->bypass_russian_domains.text == "true";
  // Turning the feature on needs a helper that answers; turning it off can be saved without one.
  if (sites.enabled && !answered) {
    return Error::User("unsupported", messages::kHelperUnavailable);
  }
  for (const rpc::RawJson& entry : domains) {
    std::string text;
    if (rpc::KindOf(entry.text) != rpc::JsonKind::kString || !rpc::ReadValue(entry.text, text)) {
      return InvalidSettings(messages::kDomainInvalid);
    }
    auto domain = NormalizeDomainInput(text);
    if (!domain) {
      return Error::User("site_routing_domain_invalid", messages::kDomainsCheck);
    }
    auto& list = sites.excluded_domains;
    if (std::find(list.begin(), list.end(), domain->ascii) == list.end()) {
      list.push_back(std::move(domain->ascii));
    }
  }
  std::sort(sites.excluded_domains.begin(), sites.excluded_domains.end());
  // The engine builds its policy from these with its own normalisation; a list it would refuse
  // must not be stored.
  if (!siterouting::NewPolicy(sites.bypass_russian_domains, sites.excluded_domains)) {
    return InvalidSettings(messages::kSitesRefused);
  }
  // Replaces just the sites member, leaving the rest of the user state as the store holds it.
  auto changed = store.Change(ctx, [&](UserState& s) {
    s.sites = sites;
    return base::Ok();
  });
  if (!changed) {
    return Error::User("site_routing_storage", messages::kSitesSaveFailed);
  }
  // Reached only once the store has accepted the change. An empty apply callback is allowed and
  // reports no reconnect.
  const bool reconnecting = vpn_active && apply && apply(helper, sites);
  return JsonReply(SaveReply{SettingsReply{sites, answered, vpn_active}, reconnecting});
}

}  // namespace lumitrove::broker
