/*
 * Receives queries from one client socket, has the proxy answer them and sends the replies, either
 * as UDP datagrams or as TCP messages behind a two-byte length. Both loops go through Answer,
 * which turns a failed Handle into a SERVFAIL where the query allows one. The descriptor stays the
 * caller's: neither loop closes it, even when it returns.
 */
#include "siterouting/dns_service.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "base/stream_io.h"
#include "base/wait.h"

namespace lumitrove::siterouting {
namespace {

using std::chrono::seconds;

constexpr seconds kIdleTimeout{15};
// Less than kIdleTimeout, so a slow upstream alone can't use up a whole TCP round.
constexpr seconds kQueryTimeout{7};
constexpr seconds kWriteTimeout{6};
constexpr std::size_t kMaxDatagram = 65535;
constexpr std::size_t kMinMessage = 12;  // a DNS header

// The reply to one query: the proxy's answer, or on failure a SERVFAIL when the query allows
// one.
std::optional<DnsMessage> Answer(const base::Context& ctx, const DNSProxy& proxy,
                                 const DnsMessage& query, bool tcp) {
  base::Result<DnsMessage> answer = proxy.Handle(ctx.WithTimeout(kQueryTimeout), query, tcp);
  if (answer.ok()) return *std::move(answer);
  return net::DnsFailure(query);
}

}  // namespace

void ServeDnsUdp(const base::Context& ctx, const DNSProxy& proxy, int fd) {
  DnsMessage buffer(kMaxDatagram);
  for (;;) {
    if (!base::WaitReadable(fd, ctx.WithTimeout(kIdleTimeout)).ok()) return;
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      // Readiness can prove false by the time recv runs; the loop then waits again, with a new
      // idle timeout.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    DnsMessage query(buffer.begin(), buffer.begin() + n);
    std::optional<DnsMessage> reply = Answer(ctx, proxy, query, false);
    if (!reply) continue;
    // Made once per reply, so repeated waits for buffer space share the same six seconds.
    base::Context write_ctx = ctx.WithTimeout(kWriteTimeout);
    for (;;) {
      ssize_t sent = send(fd, reply->data(), reply->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return;
      if (!base::WaitWritable(fd, write_ctx).ok()) return;
    }
  }
}

void ServeDnsTcp(const base::Context& ctx, const DNSProxy& proxy, int fd) {
  for (;;) {
    base::Context round = ctx.WithTimeout(kIdleTimeout);
    std::uint8_t prefix[2];
    if (!base::ReadExactly(fd, prefix, 2, round).ok()) return;
    // High byte first: 0x01 0x02 means 258 bytes.
    std::size_t length = static_cast<std::size_t>(prefix[0]) << 8 | prefix[1];
    if (length < kMinMessage) return;
    DnsMessage query(length);
    if (!base::ReadExactly(fd, query.data(), query.size(), round).ok()) return;
    std::optional<DnsMessage> reply = Answer(ctx, proxy, query, true);
    if (!reply) return;
    const std::uint8_t reply_prefix[2] = {static_cast<std::uint8_t>(reply->size() >> 8),
                                          static_cast<std::uint8_t>(reply->size())};
    if (!base::WriteAll(fd, reply_prefix, round).ok()) return;
    if (!base::WriteAll(fd, *reply, round).ok()) return;
  }
}

}  // namespace lumitrove::siterouting
