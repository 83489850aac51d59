#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/network/ip_address.h"
#include "internal/network/physical.h"

namespace lumitrove::tunnel {

// Resolves a peer's host name over the physical network (its DNS servers, sockets bound to its
// interface). Replaceable for tests.
using PeerLookup = std::function<base::Result<std::vector<network::IpAddress>>(
    const base::Context& ctx, const network::Physical& physical, std::string_view host)>;

PeerLookup PhysicalPeerLookup();

// Checks the device settings text for exactly one peer and rewrites every "endpoint=" line to
// a numeric address and port: a literal address as it stands, a host name by `lookup`, taking the
// first answer of a family the physical network has. Errors: "invalid peer address",
// "invalid peer port", "peer address unavailable", "exactly one tunnel peer required".
base::Result<std::string> ResolveSettings(const base::Context& ctx, std::string_view settings,
                                          const network::Physical& physical,
                                          const PeerLookup& lookup);

}  // namespace lumitrove::tunnel
