#pragma once

// The changes a tunnel makes to the system's network configuration, each through `ip`, `nft` or
// `resolvectl`, and their undo. Set-up operations stop at the first failure; teardown ignores
// every failure and always runs to the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "helper/tunnel/command_runner.h"
#include "ip/ip_address.h"

namespace lumitrove::tunnel {

inline constexpr std::string_view kTunnelLink = "lumitrove0";
// Where the packet engine answers the tunnel's DNS.
inline constexpr std::string_view kTunnelDnsAddress = "198.18.0.1";
// Added to an interface without an IPv6 address, so that IPv6 routed into the tunnel has a
// source address on it.
inline constexpr std::string_view kFallbackIPv6Address = "fd7a:115c:a1e0:ffff::1/128";
inline constexpr int kMinLinkMTU = 1280;

// What the current tunnel changed; persisted as net-state.json so that a crashed run's changes
// can be undone by the next connect.
struct OwnedNetState {
  std::string link;                                // always "lumitrove0" once set
  std::uint32_t uid = 0;                           // the session's user
  std::string physical;                            // interface the fail-closed rules name
  std::optional<std::vector<std::string>> routes;  // route texts installed, as given to `ip`
  bool dns = false;                                // tunnel DNS configured (or attempted)
  bool nft = false;                                // fail-closed table installed

  friend bool operator==(const OwnedNetState&, const OwnedNetState&) = default;
};

// The texts a set-up step completed before it stopped, and how it ended.
struct StepOutcome {
  std::vector<std::string> done;
  base::Status status;
};

// Brings lumitrove0 up with MTU max(mtu, 1280) and adds the addresses in order (host bits kept);
// without an IPv6 address it adds kFallbackIPv6Address too. present: the address texts already
// on the link (those of the tunnel a switch replaces), kept where wanted and removed first where
// not. done: the address texts on the link, kept and added.
StepOutcome ConfigureInterface(const base::Context& ctx, CommandRunner& runner,
                               const std::vector<ip::IpPrefix>& addresses, int mtu,
                               const std::vector<std::string>& present = {});

// The routes a tunnel installs: the synthetic ranges and all of IPv6 always, each configured
// route with its host bits cleared (a /0 as its two halves), without duplicates, sorted bytewise.
std::vector<std::string> RoutePlan(const std::vector<ip::IpPrefix>& routes);

// Installs the route plan on lumitrove0 in order. present: the route texts already installed
// (by the tunnel a switch replaces), kept where planned and removed first where not. done: the
// texts installed, kept ones included.
StepOutcome InstallRoutes(const base::Context& ctx, CommandRunner& runner,
                          const std::vector<ip::IpPrefix>& routes,
                          const std::vector<std::string>& present = {});
void RemoveRoutes(const base::Context& ctx, CommandRunner& runner,
                  const std::vector<std::string>& texts);

// The fail-closed nftables ruleset for the session's user: that user's packets leave only through
// loopback and lumitrove0; everyone else is left alone. The physical interface's name is written
// into the ruleset, so only names of 1 to 15 bytes from [A-Za-z0-9_.-] are accepted
// ("physical interface unknown" for an empty one, "invalid physical interface name" otherwise).
base::Result<std::string> NftRuleset(std::uint32_t uid, std::string_view physical);

// Loads NftRuleset with `nft -f -`; loading again replaces the table's content.
base::Status InstallFailClosed(const base::Context& ctx, CommandRunner& runner, std::uint32_t uid,
                               std::string_view physical);

// Sends every name lookup of the system to the engine's DNS on lumitrove0.
base::Status ConfigureDns(const base::Context& ctx, CommandRunner& runner);

// Undoes what state records: DNS, routes, the table, then the interface (which takes any
// unrecorded address and route with it). Nothing is done without a state.
void TeardownNetwork(const base::Context& ctx, CommandRunner& runner, const OwnedNetState* state);

// `ip link del dev lumitrove0`, failure ignored.
void RemoveTunnelLink(const base::Context& ctx, CommandRunner& runner);

}  // namespace lumitrove::tunnel
