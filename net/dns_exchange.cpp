/*
 * Carries one DNS query over a dialed socket and hands back an answer that matches it. Exchange
 * dials UDP, gives the socket to ExchangeOnConnection, and repeats over TCP when the answer is
 * truncated. ExchangeOnConnection parses the query once into a key, which the UDP and TCP paths
 * pass to WireAnswers to judge what arrives. The key points into the query's bytes, so the query
 * must stay unchanged until the exchange ends.
 */
#include "net/dns_exchange.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <span>

#include "base/stream_io.h"
#include "base/wait.h"
#include "net/dns_wire.h"

namespace lumitrove::net {
namespace {

base::Result<DnsMessage> ExchangeUdp(const base::Context& ctx, int fd, const DnsWire& key,
                                     const DnsMessage& query) {
  if (base::Status s = base::WriteAll(fd, query, ctx); !s.ok()) {
    return std::move(s).error();
  }
  DnsMessage buffer(kMaxDnsMessageBytes);
  for (;;) {
    if (base::Status s = base::WaitReadable(fd, ctx); !s.ok()) return std::move(s).error();
    // A socket reported readable may have nothing to read once the kernel drops a bad datagram,
    // and a blocking recv could then hang past the end of ctx. MSG_DONTWAIT turns that into
    // EAGAIN, and the loop waits again.
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return base::Error::FromErrno("dns receive", errno);
    }
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    if (WireAnswers(key, datagram)) return DnsMessage(datagram.begin(), datagram.end());
  }
}

base::Result<DnsMessage> ExchangeTcp(const base::Context& ctx, int fd, const DnsWire& key,
                                     const DnsMessage& query) {
  DnsMessage framed;
  framed.reserve(query.size() + 2);
  // TCP puts the length before the message, high byte first: 300 bytes give 1 and 44.
  framed.push_back(static_cast<std::uint8_t>(query.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(query.size()));
  framed.insert(framed.end(), query.begin(), query.end());
  if (base::Status s = base::WriteAll(fd, framed, ctx); !s.ok()) {
    return std::move(s).error();
  }
  std::uint8_t prefix[2];
  if (base::Status s = base::ReadExactly(fd, prefix, 2, ctx); !s.ok()) return std::move(s).error();
  // A prefix of zero makes an empty answer, which WireAnswers refuses as shorter than a header.
  DnsMessage answer(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
  if (base::Status s = base::ReadExactly(fd, answer.data(), answer.size(), ctx); !s.ok()) {
    return std::move(s).error();
  }
  if (!WireAnswers(key, answer)) return base::Error("dns answer does not match the query");
  return answer;
}

}  // namespace

bool AnswersQuery(const DnsMessage& query, const DnsMessage& answer) {
  std::optional<DnsWire> key = ReadDnsWire(query);
  return key && WireAnswers(*key, answer);
}

bool IsTruncated(const DnsMessage& message) {
  return message.size() >= kDnsHeaderBytes && (message[2] & 0x02) != 0;
}

base::Result<DnsMessage> ExchangeOnConnection(const base::Context& ctx, int fd,
                                              std::string_view network, const DnsMessage& query) {
  if (query.size() > kMaxDnsMessageBytes) return base::Error("dns query too large");
  std::optional<DnsWire> key = ReadDnsWire(query);
  if (!key) return base::Error("invalid dns query");
  if (network == "udp") return ExchangeUdp(ctx, fd, *key, query);
  if (network == "tcp") return ExchangeTcp(ctx, fd, *key, query);
  return base::Error("unsupported dns network " + std::string(network));
}

base::Result<DnsMessage> Exchange(const base::Context& ctx, const DnsMessage& query,
                                  const DnsDial& dial) {
  auto udp = dial(ctx, "udp");
  if (!udp.ok()) return std::move(udp).error();
  auto answer = ExchangeOnConnection(ctx, udp->get(), "udp", query);
  udp->Reset();
  // A failed UDP exchange ends here too; just a truncated answer leads on to TCP.
  if (!answer.ok() || !IsTruncated(*answer)) return answer;

  auto tcp = dial(ctx, "tcp");
  if (!tcp.ok()) return std::move(tcp).error();
  return ExchangeOnConnection(ctx, tcp->get(), "tcp", query);
}

}  // namespace lumitrove::net
