#include "siterouting/dns_proxy.h"

#include <algorithm>

namespace lumitrove::siterouting {
namespace {

constexpr std::size_t kMaxQueryBytes = 65535;
constexpr std::uint32_t kSyntheticTtl = 30;

base::Result<DnsMessage> Empty(const DnsMessage& query) {
  std::optional<DnsMessage> reply = dnsReply({}, kRcodeNoError, query);
  if (!reply) return base::Error("invalid DNS query");
  return *std::move(reply);
}

}  // namespace

base::Result<DnsMessage> DNSProxy::Handle(const base::Context& ctx, const DnsMessage& query,
                                          bool tcp) const {
  std::optional<DnsSummary> q;
  if (query.size() <= kMaxQueryBytes) q = SummarizeDns(query);
  if (!q || q->response || q->question_count != 1) return base::Error("invalid DNS query");

  base::Result<std::string> name = NormalizeDomain(q->name);
  const bool in_class = name.ok() && q->klass == kClassIN;
  if (!in_class || !policy.Direct(*name)) {
    if (in_class && tunnelIPv4Only &&
        (q->type == kTypeAAAA || q->type == kTypeSVCB || q->type == kTypeHTTPS)) {
      return Empty(query);
    }
    return tunnel(ctx, query, tcp);
  }

  if (q->type == kTypeSVCB || q->type == kTypeHTTPS) return Empty(query);
  if (q->type == kTypeAAAA && disableIPv6) return Empty(query);
  if (q->type != kTypeA && q->type != kTypeAAAA) return physical(ctx, query, tcp);

  base::Result<DnsMessage> answer = physical(ctx, query, tcp);
  if (!answer.ok()) return answer;
  std::optional<DnsSummary> a = SummarizeDns(*answer);
  if (!a) return base::Error("invalid DNS answer");
  if (a->truncated && !tcp) {
    answer = physical(ctx, query, true);
    if (!answer.ok()) return answer;
    a = SummarizeDns(*answer);
    if (!a) return base::Error("invalid DNS TCP answer");
  }
  if (a->rcode != kRcodeNoError) return answer;
  if (std::find(a->answer_types.begin(), a->answer_types.end(), q->type) == a->answer_types.end()) {
    return Empty(query);
  }
  base::Result<net::FakeAddressPair> addresses = mapping->Allocate(*name);
  if (!addresses.ok()) return std::move(addresses).error();
  const ip::IpAddress& address = q->type == kTypeA ? addresses->v4 : addresses->v6;
  std::optional<DnsMessage> reply = dnsReply({{address, kSyntheticTtl}}, kRcodeNoError, query);
  if (!reply) return base::Error("invalid DNS query");
  return *std::move(reply);
}

}  // namespace lumitrove::siterouting
