#pragma once

// The helper's own limits on the arguments of a connect and the runtime configuration inside
// them (the records are rpc/connect_args.h). Refusals are user errors `invalid_profile`; nothing is
// truncated.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"
#include "rpc/connect_args.h"

namespace lumitrove::tunnel {

using rpc::helper::ConnectArgs;
using rpc::helper::RuntimeConfig;
using rpc::helper::SiteRouting;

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
