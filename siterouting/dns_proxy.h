#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "net/dns_message.h"
#include "siterouting/dns_upstream.h"
#include "siterouting/mapping.h"
#include "siterouting/policy.h"

namespace lumitrove::siterouting {

// How the proxy answers a query, decided from the query alone.
enum class DnsRoute {
  kInvalid,  // not a query it answers: "invalid DNS query"
  kEmpty,    // answered empty at once
  kTunnel,   // relayed through the tunnel as it is
  kDirect,   // asked of the physical network's DNS
};

struct RoutedQuery {
  DnsRoute route = DnsRoute::kInvalid;
  std::optional<net::DnsSummary> summary;  // set unless the query does not parse
  std::string name;                        // normalised, for kDirect
};

// Answers every DNS query that reaches the engine. A name the policy sends directly is checked
// against the physical network's DNS and answered with its synthetic address, so that the later
// connection to that address can be carried past the tunnel; everything else is relayed through
// the tunnel unchanged. Shared by the tasks of all DNS flows.
struct DNSProxy {
  Policy policy;
  std::shared_ptr<Mapping> mapping;
  DNSExchange physical;           // the physical network's DNS servers, dialled directly
  DNSExchange tunnel;             // the tunnel's DNS servers, dialled through the tunnel
  bool disable_ipv6 = false;      // the MTU is below 1280
  bool tunnel_ipv4_only = false;  // no tunnel address is IPv6

  // The answer to one query (tcp: it came over TCP). Errors: "invalid DNS query",
  // "invalid DNS answer", "invalid DNS TCP answer", and the upstream's or the mapping's failure;
  // the caller answers a failure with net::DnsFailure().
  base::Result<DnsMessage> Handle(const base::Context& ctx, const DnsMessage& query,
                                  bool tcp) const;

  // Handle in two steps, for a caller that asks the tunnel by itself: Route decides, Handle
  // with the route does the rest (routed must be Route(query)).
  RoutedQuery Route(const DnsMessage& query) const;
  base::Result<DnsMessage> Handle(const base::Context& ctx, const DnsMessage& query,
                                  const RoutedQuery& routed, bool tcp) const;

  // For a caller that asks the physical network's DNS over UDP by itself: the answer to a
  // kDirect query made from that DNS's answer, as Handle makes it; nullopt when the answer was
  // truncated, and the caller must ask Handle with tcp instead.
  std::optional<base::Result<DnsMessage>> AnswerDirect(const DnsMessage& query,
                                                       const RoutedQuery& routed,
                                                       DnsMessage answer) const;
};

}  // namespace lumitrove::siterouting
