#pragma once

// Asking DNS servers over connections that a dial function makes: directly through the physical
// network, or through the tunnel.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "ip/ip_address.h"
#include "net/dns_message.h"

namespace lumitrove::siterouting {

using net::DnsMessage;

// Opens a connection of network "tcp" or "udp" to address:port, never past ctx. The descriptor
// is a connected socket.
using DialFunc =
    std::function<base::Result<base::UniqueFd>(const base::Context& ctx, std::string_view network,
                                               const ip::IpAddress& address, std::uint16_t port)>;

// One DNS question asked upstream: the answer's bytes as the server sent them.
using DNSExchange = std::function<base::Result<DnsMessage>(const base::Context& ctx,
                                                           const DnsMessage& query, bool tcp)>;

// One exchange with server port 53 over a connection from dial, within 6 seconds or the context's
// deadline if that comes first. The answer must be a response with the query's ID and exactly the
// query's single question (name bytes with their letter case, type and class), else
// "mismatched DNS response"; over UDP the first datagram decides. A truncated answer is returned
// as it is.
base::Result<DnsMessage> ExchangeOne(const base::Context& ctx, const DialFunc& dial,
                                     const ip::IpAddress& server, const DnsMessage& query,
                                     bool tcp);

// Whether `answer` answers the query summarised by `query` (nullopt: a query that does not parse,
// which nothing answers): a response with its ID and exactly its single question, else
// "mismatched DNS response".
base::Status CheckDnsAnswer(const std::optional<net::DnsSummary>& query, const DnsMessage& answer);

// Tries the servers in list order, always from the first; the first answer wins, else the last
// failure, or "DNS server unavailable" without servers.
DNSExchange ExchangeDns(std::vector<ip::IpAddress> servers, DialFunc dial);

}  // namespace lumitrove::siterouting
