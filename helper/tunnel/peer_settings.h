#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "ip/ip_address.h"
#include "net/physical.h"

namespace lumitrove::tunnel {

// Resolves a peer's host name over the physical network (its DNS servers, sockets bound to its
// interface). Replaceable for tests.
using PeerLookup = std::function<base::Result<std::vector<ip::IpAddress>>(
    const base::Context& ctx, const net::Physical& physical, std::string_view host)>;

PeerLookup PhysicalPeerLookup();

// Checks the device settings text for exactly one peer and rewrites every "endpoint=" line to
// a numeric address and port: a literal address as it stands, a host name by `lookup`, taking the
// first answer of a family the physical network has. Errors: "invalid peer address",
// "invalid peer port", "peer address unavailable", "exactly one tunnel peer required".
base::Result<std::string> ResolveSettings(const base::Context& ctx, std::string_view settings,
                                          const net::Physical& physical, const PeerLookup& lookup);

}  // namespace lumitrove::tunnel
