#pragma once

// The loops that serve one flow to port 53. Each runs on its own task until the client goes
// quiet, the connection fails or ctx (the engine's life) ends; queries of one flow are answered
// one at a time in arrival order.

#include "base/context.h"
#include "siterouting/dns_proxy.h"

namespace lumitrove::siterouting {

// fd: a UDP socket connected to the client. Ends after 15 seconds without a datagram.
void ServeDnsUdp(const base::Context& ctx, const DNSProxy& proxy, int fd);

// fd: a TCP connection from the client. Ends when a round (reading a query and writing its
// answer) takes 15 seconds, on a length below 12, or when a query gets no reply.
void ServeDnsTcp(const base::Context& ctx, const DNSProxy& proxy, int fd);

}  // namespace lumitrove::siterouting
