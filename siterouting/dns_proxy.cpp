#include "siterouting/dns_proxy.h"

#include <algorithm>

namespace lumitrove::siterouting {
namespace {

constexpr std::size_t kMaxQueryBytes = 65535;
constexpr std::uint32_t kSyntheticTtl = 30;

base::Result<DnsMessage> Empty(const DnsMessage& query) {
  std::optional<DnsMessage> reply = net::dnsReply({}, net::kRcodeNoError, query);
  if (!reply) return base::Error("invalid DNS query");
  return *std::move(reply);
}

}  // namespace

base::Result<DnsMessage> DNSProxy::Handle(const base::Context& ctx, const DnsMessage& query,
                                          bool tcp) const {
  std::optional<net::DnsSummary> q;
  if (query.size() <= kMaxQueryBytes) q = net::SummarizeDns(query);
  if (!q || q->response || q->question_count != 1) return base::Error("invalid DNS query");

  base::Result<std::string> name = NormalizeDomain(q->name);
  const bool in_class = name.ok() && q->klass == net::kClassIN;
  if (!in_class || !policy.Direct(*name)) {
    if (in_class && tunnelIPv4Only &&
        (q->type == net::kTypeAAAA || q->type == net::kTypeSVCB || q->type == net::kTypeHTTPS)) {
      return Empty(query);
    }
    return tunnel(ctx, query, tcp);
  }

  if (q->type == net::kTypeSVCB || q->type == net::kTypeHTTPS) return Empty(query);
  if (q->type == net::kTypeAAAA && disableIPv6) return Empty(query);
  if (q->type != net::kTypeA && q->type != net::kTypeAAAA) return physical(ctx, query, tcp);

  base::Result<DnsMessage> answer = physical(ctx, query, tcp);
  if (!answer.ok()) return answer;
  std::optional<net::DnsSummary> a = net::SummarizeDns(*answer);
  if (!a) return base::Error("invalid DNS answer");
  if (a->truncated && !tcp) {
    answer = physical(ctx, query, true);
    if (!answer.ok()) return answer;
    a = net::SummarizeDns(*answer);
    if (!a) return base::Error("invalid DNS TCP answer");
  }
  if (a->rcode != net::kRcodeNoError) return answer;
  if (std::find(a->answer_types.begin(), a->answer_types.end(), q->type) == a->answer_types.end()) {
    return Empty(query);
  }
  base::Result<net::FakeAddressPair> addresses = mapping->Allocate(*name);
  if (!addresses.ok()) return std::move(addresses).error();
  const ip::IpAddress& address = q->type == net::kTypeA ? addresses->v4 : addresses->v6;
  std::optional<DnsMessage> reply =
      net::dnsReply({{address, kSyntheticTtl}}, net::kRcodeNoError, query);
  if (!reply) return base::Error("invalid DNS query");
  return *std::move(reply);
}

}  // namespace lumitrove::siterouting
