#pragma once

// The arguments of the tunnel's `connect`: what the application asks for, the runtime
// configuration inside it, and the site settings the broker adds. Their keys are in
// wire_names.h; the helper's limits on them are the helper's own.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "rpc/json.h"

namespace lumitrove::rpc::helper {

// The site settings, as the broker adds them to the arguments of `connect` in "siteRouting".
struct SiteRouting {
  bool enabled = false;
  bool bypass_russian_domains = false;
  std::vector<std::string> excluded_domains;
};
void WriteJson(ObjectWriter& o, const SiteRouting& s);
void ReadJson(ObjectReader& r, SiteRouting& s);

struct ConnectArgs {
  std::string profile_id;
  std::string profile_name;
  std::string protocol;
  // The text of a RuntimeConfig, carried as a string.
  std::string runtime_config_payload;
  bool is_probe = false;
  std::string request_id;
  SiteRouting site_routing;
};
void WriteJson(ObjectWriter& o, const ConnectArgs& a);
void ReadJson(ObjectReader& r, ConnectArgs& a);

// The JSON object inside runtimeConfigPayload.
struct RuntimeConfig {
  std::string settings;  // the device's key=value settings text
  std::vector<std::string> addresses;
  std::vector<std::string> routes;
  std::vector<std::string> dns_servers;
  std::int64_t mtu = 0;
};
void WriteJson(ObjectWriter& o, const RuntimeConfig& c);
void ReadJson(ObjectReader& r, RuntimeConfig& c);

// The application's connect arguments (a JSON object) as the broker relays them: every member
// as it came, in its order, except any "siteRouting" (matched without regard to case), and
// `sites` as "siteRouting" at the end.
base::Result<RawJson> WithSiteRouting(const RawJson& args, const SiteRouting& sites);

}  // namespace lumitrove::rpc::helper
