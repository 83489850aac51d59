#pragma once

// The arguments of a connect and the runtime configuration inside them, with the helper's own
// limits. Refusals are user errors `invalid_profile`; nothing is truncated.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"
#include "rpc/helper_protocol.h"
#include "rpc/json.h"

namespace lumitrove::tunnel {

using rpc::helper::SiteRouting;

struct ConnectArgs {
  std::string profile_id;
  std::string profile_name;
  std::string protocol;
  std::string runtime_config_payload;
  bool is_probe = false;
  std::string request_id;
  SiteRouting site_routing;
};

void ReadJson(rpc::ObjectReader& r, ConnectArgs& a);

inline constexpr std::size_t kMaxIdBytes = 256;
inline constexpr std::size_t kMaxExcludedDomains = 256;
inline constexpr std::size_t kMaxRuntimePayloadBytes = 1 << 20;
inline constexpr std::size_t kMaxSettingsBytes = 900'000;

// "Некорректные параметры подключения"
base::Error InvalidConnectArgs();
// "Не удалось прочитать конфигурацию подключения"
base::Error InvalidRuntimeConfig();

// Decodes the raw arguments of `connect`; a refusal is InvalidConnectArgs().
base::Result<ConnectArgs> DecodeConnectArgs(std::string_view raw);

// profileId and requestId at most 256 bytes, at most 256 excluded domains.
base::Status CheckConnectLimits(const ConnectArgs& args);

// The JSON object inside runtimeConfigPayload.
struct RuntimeConfig {
  std::string settings;  // the device's key=value settings text
  std::vector<std::string> addresses;
  std::vector<std::string> routes;
  std::vector<std::string> dns_servers;
  std::int64_t mtu = 0;
};

void ReadJson(rpc::ObjectReader& r, RuntimeConfig& c);

struct ParsedRuntime {
  RuntimeConfig config;                 // mtu 0 already replaced by 1280
  std::vector<ip::IpPrefix> addresses;  // as written, host bits kept
  std::vector<ip::IpPrefix> routes;     // host bits cleared; no routes: 0.0.0.0/0, ::/0
};

// Errors (internal texts, never shown): "invalid runtime configuration", "invalid tunnel
// parameters", "invalid tunnel address", "invalid tunnel route", "invalid tunnel DNS".
base::Result<ParsedRuntime> ParseRuntime(std::string_view payload);

// The engine's MTU: below 1280 it is raised to 1280 when any address is IPv6.
int EngineMtu(const std::vector<ip::IpPrefix>& addresses, int mtu);

}  // namespace lumitrove::tunnel
