#include "siterouting/dns_upstream.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "base/wait.h"

namespace lumitrove::siterouting {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr std::chrono::seconds kExchangeTimeout{6};
constexpr std::size_t kMaxMessageBytes = 65535;

bool SameQuestion(const net::DnsSummary& a, const net::DnsSummary& b) {
  return a.question_count == 1 && b.question_count == 1 && a.name_wire == b.name_wire &&
         a.type == b.type && a.klass == b.klass;
}

base::Result<DnsMessage> ExchangeUdp(const base::Context& ctx, int fd, const DnsMessage& query) {
  for (;;) {
    ssize_t n = send(fd, query.data(), query.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(query.size())) break;
    if (n >= 0) return base::Error("dns send: short write");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Error::FromErrno("dns send", errno);
    if (base::Status s = base::WaitWritable(fd, ctx); !s.ok()) return std::move(s).error();
  }
  // One receive buffer per thread: a query's answer is copied out at its own size instead of
  // every query clearing 64 KiB.
  thread_local const std::unique_ptr<std::uint8_t[]> kReceived(new std::uint8_t[kMaxMessageBytes]);
  for (;;) {
    if (base::Status s = base::WaitReadable(fd, ctx); !s.ok()) return std::move(s).error();
    ssize_t n = recv(fd, kReceived.get(), kMaxMessageBytes, MSG_DONTWAIT);
    if (n >= 0) return DnsMessage(kReceived.get(), kReceived.get() + n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Error::FromErrno("dns receive", errno);
    }
  }
}

// ExchangeOne with the query's summary made once for all servers.
base::Result<DnsMessage> ExchangeSummarized(const base::Context& ctx, const DialFunc& dial,
                                            const ip::IpAddress& server, const DnsMessage& query,
                                            const std::optional<net::DnsSummary>& summary,
                                            bool tcp) {
  if (tcp && query.size() > kMaxMessageBytes) return base::Error("DNS request too large");
  base::Context bounded = ctx.WithTimeout(kExchangeTimeout);
  base::Result<base::UniqueFd> conn = dial(bounded, tcp ? "tcp" : "udp", server, kDnsPort);
  if (!conn.ok()) return std::move(conn).error();
  // The stream framing and its own answer checks come from the shared exchange primitive; over
  // UDP it would pass over a mismatched datagram and wait for another, where this exchange gives
  // the server up at once so that the next one is asked within the query's time.
  base::Result<DnsMessage> answer =
      tcp ? net::ExchangeOnConnection(bounded, conn->get(), "tcp", query)
          : ExchangeUdp(bounded, conn->get(), query);
  if (!answer.ok()) return answer;
  if (base::Status s = CheckDnsAnswer(summary, *answer); !s.ok()) return std::move(s).error();
  return answer;
}

}  // namespace

base::Status CheckDnsAnswer(const std::optional<net::DnsSummary>& q, const DnsMessage& answer) {
  std::optional<net::DnsSummary> a = net::SummarizeDns(answer);
  if (!q || !a || !a->response || a->id != q->id || !SameQuestion(*q, *a)) {
    return base::Error("mismatched DNS response");
  }
  return base::Ok();
}

base::Result<DnsMessage> ExchangeOne(const base::Context& ctx, const DialFunc& dial,
                                     const ip::IpAddress& server, const DnsMessage& query,
                                     bool tcp) {
  return ExchangeSummarized(ctx, dial, server, query, net::SummarizeDns(query), tcp);
}

DNSExchange ExchangeDns(std::vector<ip::IpAddress> servers, DialFunc dial) {
  return [servers = std::move(servers), dial = std::move(dial)](
             const base::Context& ctx, const DnsMessage& query,
             bool tcp) -> base::Result<DnsMessage> {
    std::optional<base::Error> last;
    const std::optional<net::DnsSummary> summary =
        servers.empty() ? std::nullopt : net::SummarizeDns(query);
    for (const ip::IpAddress& server : servers) {
      base::Result<DnsMessage> answer = ExchangeSummarized(ctx, dial, server, query, summary, tcp);
      if (answer.ok()) return answer;
      last = std::move(answer).error();
    }
    if (!last) return base::Error("DNS server unavailable");
    return *std::move(last);
  };
}

}  // namespace lumitrove::siterouting
