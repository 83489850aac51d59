/*
 * Decides how each DNS query is answered and produces the answer. Route turns a query into a
 * RoutedQuery from the policy and the query type, and Handle acts on it. For a direct A or AAAA
 * query the physical DNS only shows whether such an address exists; Synthesize then answers with
 * the mapping's address. AnswerDirect runs that last step for a caller that did the exchange
 * itself.
 */
#include "siterouting/dns_proxy.h"

#include <algorithm>

namespace lumitrove::siterouting {
namespace {

constexpr std::size_t kMaxQueryBytes = 65535;
constexpr std::uint32_t kSyntheticTtl = 30;

// NOERROR without records tells the client that the name has no data of this type, not that the
// name is missing.
base::Result<DnsMessage> Empty(const DnsMessage& query) {
  std::optional<DnsMessage> reply = net::DnsReply({}, net::kRcodeNoError, query);
  if (!reply) return base::Error("invalid DNS query");
  return *std::move(reply);
}

// A direct query's answer from the physical DNS's whole (untruncated) answer and its summary:
// the synthetic address of the name where the answer has an address of the query's type.
base::Result<DnsMessage> Synthesize(Mapping& mapping, const DnsMessage& query,
                                    const RoutedQuery& routed, DnsMessage answer,
                                    const net::DnsSummary& a) {
  const net::DnsSummary* q = &*routed.summary;
  // A failure such as NXDOMAIN reaches the client as the physical DNS gave it, and no address is
  // allocated.
  if (a.rcode != net::kRcodeNoError) return answer;
  // An AAAA query for a host with only IPv4 ends here, so the client is not offered a family the
  // host lacks.
  if (std::find(a.answer_types.begin(), a.answer_types.end(), q->type) == a.answer_types.end()) {
    return Empty(query);
  }
  base::Result<net::FakeAddressPair> addresses = mapping.Allocate(routed.name);
  if (!addresses.ok()) return std::move(addresses).error();
  const ip::IpAddress& address = q->type == net::kTypeA ? addresses->v4 : addresses->v6;
  std::optional<DnsMessage> reply =
      net::DnsReply({{address, kSyntheticTtl}}, net::kRcodeNoError, query);
  if (!reply) return base::Error("invalid DNS query");
  return *std::move(reply);
}

}  // namespace

RoutedQuery DNSProxy::Route(const DnsMessage& query) const {
  RoutedQuery r;
  // A longer message is not parsed; its summary stays unset and the route stays kInvalid.
  if (query.size() <= kMaxQueryBytes) r.summary = net::SummarizeDns(query);
  const std::optional<net::DnsSummary>& q = r.summary;
  if (!q || q->response || q->question_count != 1) return r;

  base::Result<std::string> name = NormalizeDomain(q->name);
  const bool in_class = name.ok() && q->klass == net::kClassIN;
  const bool no_ipv6_answer =
      q->type == net::kTypeAAAA || q->type == net::kTypeSVCB || q->type == net::kTypeHTTPS;
  if (!in_class || !policy.Direct(*name)) {
    // With an IPv4-only tunnel, AAAA, SVCB and HTTPS queries get an empty answer. A name that does
    // not normalise, or a class other than IN, is relayed even then.
    r.route = in_class && tunnel_ipv4_only && no_ipv6_answer ? DnsRoute::kEmpty : DnsRoute::kTunnel;
    return r;
  }
  // SVCB and HTTPS records can carry address hints, which would lead a client to the real address
  // instead of the synthetic one.
  if (q->type == net::kTypeSVCB || q->type == net::kTypeHTTPS ||
      (q->type == net::kTypeAAAA && disable_ipv6)) {
    r.route = DnsRoute::kEmpty;
    return r;
  }
  r.route = DnsRoute::kDirect;
  r.name = *std::move(name);
  return r;
}

base::Result<DnsMessage> DNSProxy::Handle(const base::Context& ctx, const DnsMessage& query,
                                          bool tcp) const {
  return Handle(ctx, query, Route(query), tcp);
}

base::Result<DnsMessage> DNSProxy::Handle(const base::Context& ctx, const DnsMessage& query,
                                          const RoutedQuery& routed, bool tcp) const {
  switch (routed.route) {
    case DnsRoute::kInvalid:
      return base::Error("invalid DNS query");
    case DnsRoute::kEmpty:
      return Empty(query);
    case DnsRoute::kTunnel:
      return tunnel(ctx, query, tcp);
    case DnsRoute::kDirect:
      break;
  }
  // Route chooses kDirect only after a successful parse, so the summary is set here.
  const net::DnsSummary* q = &*routed.summary;
  if (q->type != net::kTypeA && q->type != net::kTypeAAAA) return physical(ctx, query, tcp);

  base::Result<DnsMessage> answer = physical(ctx, query, tcp);
  if (!answer.ok()) return answer;
  std::optional<net::DnsSummary> a = net::SummarizeDns(*answer);
  if (!a) return base::Error("invalid DNS answer");
  // A truncated answer may lack its address records, and Synthesize would then wrongly answer
  // empty, so the query is repeated over TCP. One that came over TCP has already been asked that
  // way.
  if (a->truncated && !tcp) {
    answer = physical(ctx, query, true);
    if (!answer.ok()) return answer;
    a = net::SummarizeDns(*answer);
    if (!a) return base::Error("invalid DNS TCP answer");
  }
  return Synthesize(*mapping, query, routed, *std::move(answer), *a);
}

std::optional<base::Result<DnsMessage>> DNSProxy::AnswerDirect(const DnsMessage& query,
                                                               const RoutedQuery& routed,
                                                               DnsMessage answer) const {
  const net::DnsSummary* q = &*routed.summary;
  // Other types go back before the truncation test, so the client sees the truncated flag and can
  // retry over TCP itself.
  if (q->type != net::kTypeA && q->type != net::kTypeAAAA) return answer;
  std::optional<net::DnsSummary> a = net::SummarizeDns(answer);
  if (!a) return base::Result<DnsMessage>(base::Error("invalid DNS answer"));
  if (a->truncated) return std::nullopt;
  return Synthesize(*mapping, query, routed, std::move(answer), *a);
}

}  // namespace lumitrove::siterouting
