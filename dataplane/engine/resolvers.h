#pragma once

// Name lookups for flows to synthetic addresses: through the physical network's DNS servers
// when the domain goes directly, through the tunnel's DNS servers otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "ip/ip_address.h"
#include "net/resolver.h"

namespace lumitrove::engine {

// Opens a connected socket of network "tcp" or "udp" to address:port, never past ctx.
using SocketDial =
    std::function<base::Result<base::UniqueFd>(const base::Context& ctx, std::string_view network,
                                               const ip::IpAddress& address, std::uint16_t port)>;

// A stub resolver whose query connections go to port 53 of the servers through dial. Each
// connection starts at the server after the one the previous connection started at, tries each
// once in list order and takes the first connection made, else the last error. Without servers
// every lookup fails with "DNS server unavailable".
net::StubResolver ResolverWith(std::vector<ip::IpAddress> servers, SocketDial dial);

using Destination = std::pair<ip::IpAddress, std::uint16_t>;

// Every usable address of the domain paired with the port, in the resolver's order: synthetic,
// unspecified and multicast addresses are dropped, IPv4-mapped ones taken as IPv4. Fails with
// the lookup's error, or "no usable destination".
base::Result<std::vector<Destination>> ResolveDestination(const base::Context& ctx,
                                                          const net::StubResolver& resolver,
                                                          std::string_view domain,
                                                          std::uint16_t port);

}  // namespace lumitrove::engine
