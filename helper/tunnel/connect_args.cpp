/*
 * Turns the raw arguments of a connect into checked values. DecodeConnectArgs() and
 * CheckConnectLimits() deal with the outer record, ParseRuntime() with the configuration payload,
 * and EngineMtu() adjusts the MTU to the parsed addresses. None of them calls another, so the
 * caller has to apply each step.
 */
#include "helper/tunnel/connect_args.h"

#include <algorithm>

#include "helper/tunnel/messages.h"
#include "net/synthetic.h"

namespace lumitrove::tunnel {

using base::Error;
using base::Result;
using base::Status;

Error InvalidConnectArgs() { return Error::User("invalid_profile", messages::kInvalidConnectArgs); }

Error InvalidRuntimeConfig() {
  return Error::User("invalid_profile", messages::kInvalidRuntimeConfig);
}

Result<ConnectArgs> DecodeConnectArgs(std::string_view raw) {
  Result<ConnectArgs> args = rpc::Decode<ConnectArgs>(raw);
  // The decoder's own error is dropped in favour of the fixed user error.
  if (!args) return InvalidConnectArgs();
  return args;
}

Status CheckConnectLimits(const ConnectArgs& args) {
  if (args.profile_id.size() > kMaxIdBytes || args.request_id.size() > kMaxIdBytes ||
      args.site_routing.excluded_domains.size() > kMaxExcludedDomains) {
    return InvalidConnectArgs();
  }
  return base::Ok();
}

Result<ParsedRuntime> ParseRuntime(std::string_view payload) {
  // Checked before decoding, so an oversized payload costs no parsing.
  if (payload.size() > kMaxRuntimePayloadBytes) return Error("invalid runtime configuration");
  Result<RuntimeConfig> decoded = rpc::Decode<RuntimeConfig>(payload);
  if (!decoded || decoded->settings.empty() || decoded->settings.size() > kMaxSettingsBytes) {
    return Error("invalid runtime configuration");
  }
  ParsedRuntime parsed{std::move(*decoded), {}, {}};
  // A reference into the result, so the MTU default set below is part of what is returned.
  RuntimeConfig& config = parsed.config;
  // Must precede the range check, which would refuse 0.
  if (config.mtu == 0) config.mtu = 1280;
  // Between 1 and 8 addresses and DNS servers are required, but the route list may be empty.
  if (config.mtu < 576 || config.mtu > 9000 || config.addresses.empty() ||
      config.addresses.size() > 8 || config.routes.size() > 256 || config.dns_servers.empty() ||
      config.dns_servers.size() > 8) {
    return Error("invalid tunnel parameters");
  }
  for (const std::string& text : config.addresses) {
    std::optional<ip::IpPrefix> address = ip::IpPrefix::Parse(text);
    if (!address || address->address.IsLoopback() || address->address.IsUnspecified() ||
        address->address.IsMulticast() || net::IsFake(address->address)) {
      return Error("invalid tunnel address");
    }
    parsed.addresses.push_back(*address);
  }
  for (const std::string& text : config.routes) {
    std::optional<ip::IpPrefix> route = ip::IpPrefix::Parse(text);
    if (!route) return Error("invalid tunnel route");
    parsed.routes.push_back(route->Masked());
  }
  if (parsed.routes.empty()) {
    parsed.routes = {ip::IpPrefix::Parse("0.0.0.0/0")->Masked(),
                     ip::IpPrefix::Parse("::/0")->Masked()};
  }
  for (const std::string& text : config.dns_servers) {
    std::optional<ip::IpAddress> server = ip::IpAddress::Parse(text);
    // Unlike a tunnel address, a loopback server is accepted. The parsed value serves only this
    // check; the text in config is what remains.
    if (!server || server->IsUnspecified() || server->IsMulticast() || net::IsFake(*server)) {
      return Error("invalid tunnel DNS");
    }
  }
  return parsed;
}

int EngineMtu(const std::vector<ip::IpPrefix>& addresses, int mtu) {
  // 1280 is the smallest MTU IPv6 permits. So 1000 becomes 1280 with an IPv6 address present and
  // stays 1000 with IPv4 alone, while 1420 is unchanged either way.
  if (mtu >= 1280) return mtu;
  const bool any_v6 = std::any_of(addresses.begin(), addresses.end(),
                                  [](const ip::IpPrefix& a) { return a.address.is_v6(); });
  return any_v6 ? 1280 : mtu;
}

}  // namespace lumitrove::tunnel
