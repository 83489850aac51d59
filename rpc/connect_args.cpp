/*
 * Turns the connect records into JSON objects and back, and puts the broker's site settings into a
 * connect's arguments. The write and read functions of a record name the same keys, so a field
 * added to one belongs in the other too. A RuntimeConfig travels inside ConnectArgs as a string,
 * so reading it takes a second decode of that text.
 */
#include "rpc/connect_args.h"

#include "base/text.h"
#include "rpc/wire_names.h"

namespace lumitrove::rpc::helper {

void WriteJson(ObjectWriter& o, const SiteRouting& s) {
  o.Field(kSitesEnabledKey, s.enabled)
      .Field(kSitesBypassRussianDomainsKey, s.bypass_russian_domains)
      .Field(kSitesExcludedDomainsKey, s.excluded_domains);
}
void ReadJson(ObjectReader& r, SiteRouting& s) {
  r.Optional(kSitesEnabledKey, s.enabled)
      .Optional(kSitesBypassRussianDomainsKey, s.bypass_russian_domains)
      .Optional(kSitesExcludedDomainsKey, s.excluded_domains);
}

void WriteJson(ObjectWriter& o, const ConnectArgs& a) {
  o.Field(kConnectProfileIdKey, a.profile_id)
      .Field(kConnectProfileNameKey, a.profile_name)
      .Field(kConnectProtocolKey, a.protocol)
      .Field(kConnectRuntimeConfigKey, a.runtime_config_payload)
      .Field(kConnectIsProbeKey, a.is_probe)
      .Field(kConnectRequestIdKey, a.request_id)
      .Field(kConnectSiteRoutingKey, a.site_routing);
}
// Nothing is required here, so arguments without a profile id or a runtime configuration still
// decode; code that needs them has to check.
void ReadJson(ObjectReader& r, ConnectArgs& a) {
  r.Optional(kConnectProfileIdKey, a.profile_id)
      .Optional(kConnectProfileNameKey, a.profile_name)
      .Optional(kConnectProtocolKey, a.protocol)
      .Optional(kConnectRuntimeConfigKey, a.runtime_config_payload)
      .Optional(kConnectIsProbeKey, a.is_probe)
      .Optional(kConnectRequestIdKey, a.request_id)
      .Optional(kConnectSiteRoutingKey, a.site_routing);
}

void WriteJson(ObjectWriter& o, const RuntimeConfig& c) {
  o.Field(kRuntimeSettingsKey, c.settings)
      .Field(kRuntimeAddressesKey, c.addresses)
      .Field(kRuntimeRoutesKey, c.routes)
      .Field(kRuntimeDnsServersKey, c.dns_servers)
      .Field(kRuntimeMtuKey, c.mtu);
}
void ReadJson(ObjectReader& r, RuntimeConfig& c) {
  r.Optional(kRuntimeSettingsKey, c.settings)
      .Optional(kRuntimeAddressesKey, c.addresses)
      .Optional(kRuntimeRoutesKey, c.routes)
      .Optional(kRuntimeDnsServersKey, c.dns_servers)
      .Optional(kRuntimeMtuKey, c.mtu);
}

// Copies the members as raw text instead of decoding a ConnectArgs, which would lose those that
// record does not name. For example, {"x":1,"SITEROUTING":{},"y":2} keeps x and y, in that order,
// and ends with the new siteRouting.
base::Result<RawJson> WithSiteRouting(const RawJson& args, const SiteRouting& sites) {
  auto members = detail::ReadObjectMembers(args.text);
  if (!members) return std::move(members).error();
  const std::string site_key = base::AsciiLower(kConnectSiteRoutingKey);
  JsonWriter w;
  w.BeginObject();
  for (const auto& [key, value] : *members) {
    // Drops every spelling and every repeat, so the member appended below is the only one of its
    // name.
    if (base::AsciiLower(key) == site_key) continue;
    w.Key(key);
    w.Raw(value);
  }
  w.Key(kConnectSiteRoutingKey);
  WriteValue(w, sites);
  w.EndObject();
  auto text = std::move(w).Finish();
  if (!text) return std::move(text).error();
  return RawJson{std::move(*text)};
}

}  // namespace lumitrove::rpc::helper
