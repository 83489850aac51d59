/*
 * Sends a single ICMPv4 echo over a raw socket and times the answer. EchoIPv4 takes its socket
 * from the listener it is given, ListenIcmp on a running system, fills a request with random
 * content, and then reads packets until IsEchoReplyTo recognises the matching one. Whatever goes
 * wrong up to and including the send is reported as unavailable; after that the outcome is a reply
 * or a timeout.
 */
#include "worker/icmp_echo.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/wait.h"
#include "ip/headers.h"

namespace lumitrove::worker {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = kEchoPayloadBytes;
constexpr std::size_t kHeader = ip::kIcmpHeaderLength;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

// getrandom may return fewer bytes than asked or be interrupted by a signal, so it is repeated
// until the buffer is full.
bool RandomBytes(void* out, std::size_t length) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (length > 0) {
    ssize_t n = getrandom(bytes, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The length is checked before the first byte is read, and again once the header length is known.
// A first byte of 0x45 means a header of 5 * 4 = 20 bytes, so the packet must have exactly 20 + 8
// + 16 = 44 bytes.
bool IsEchoReplyTo(const uint8_t* packet, std::size_t length, uint16_t id, uint16_t sequence,
                   const std::array<uint8_t, kEchoPayloadBytes>& payload) {
  if (length < ip::kIpv4HeaderMin || (packet[0] >> 4) != 4) return false;
  const std::size_t header = ip::Ipv4HeaderLength(packet);
  if (header < ip::kIpv4HeaderMin || length < header + kHeader + kPayload) return false;
  const uint8_t* icmp = packet + header;
  const std::size_t icmp_length = length - header;
  return icmp[0] == kEchoReply && icmp[1] == 0 && ip::Load16(icmp + 4) == id &&
         ip::Load16(icmp + 6) == sequence && icmp_length == kHeader + kPayload &&
         std::memcmp(icmp + kHeader, payload.data(), kPayload) == 0;
}

base::Result<base::UniqueFd> ListenIcmp(const base::Context&, const net::Physical& physical) {
  if (geteuid() != 0) return base::Error("icmp needs root");
  if (!physical.HasIPv4()) return base::Error("physical IPv4 unavailable");
  auto source = ip::IpAddress::Parse(physical.source_ipv4);
  if (!source || !source->is_v4()) return base::Error("physical IPv4 source unavailable");
  // Owned by fd from here on, so each early return below closes the socket.
  base::UniqueFd fd(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd) return base::Error::FromErrno("icmp socket", errno);
  if (auto bound = physical.Control("ip4", fd.get()); !bound) return std::move(bound).error();
  sockaddr_storage address;
  socklen_t length = source->ToSockaddr(0, &address);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return base::Error::FromErrno("icmp bind", errno);
  }
  return fd;
}

EchoOutcome EchoIPv4(const base::Context& ctx, const net::Physical& physical,
                     const ip::IpAddress& target, const IcmpListener& listen) {
  const EchoOutcome unavailable{EchoOutcome::Kind::kUnavailable};
  auto source = ip::IpAddress::Parse(physical.source_ipv4);
  const ip::IpAddress destination = target.Unmap();
  if (!source || !source->Unmap().is_v4() || !destination.is_v4()) return unavailable;
  auto socket_fd = listen(ctx, physical);
  if (!socket_fd) return unavailable;
  const int fd = socket_fd->get();

  std::array<uint8_t, kPayload> payload;
  uint16_t sequence = 0;
  if (!RandomBytes(payload.data(), payload.size()) || !RandomBytes(&sequence, sizeof(sequence))) {
    return unavailable;
  }
  // The low 16 bits of the process id: 70000 gives 4464. Echoes running side by side in this
  // process share it, so the random sequence number and payload tell them apart.
  const auto id = static_cast<uint16_t>(getpid() & 0xffff);
  std::array<uint8_t, kHeader + kPayload> request{};
  request[0] = kEchoRequest;
  ip::Store16(&request[4], id);
  ip::Store16(&request[6], sequence);
  std::memcpy(request.data() + kHeader, payload.data(), kPayload);
  // Comes last, because the sum covers the whole message, with its own two bytes still zero.
  ip::Store16(&request[2], ip::ChecksumFold(ip::ChecksumAdd(0, request)));

  sockaddr_storage to;
  socklen_t to_length = destination.ToSockaddr(0, &to);
  const Clock::time_point sent = Clock::now();
  if (sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
             to_length) != static_cast<ssize_t>(request.size())) {
    return unavailable;
  }

  // The reply looked for has at most 60 + 8 + 16 = 84 bytes, so a longer packet cut off here is no
  // loss.
  std::array<uint8_t, 1500> packet;
  for (;;) {
    ssize_t n = recv(fd, packet.data(), packet.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!base::WaitReadable(fd, ctx)) return {EchoOutcome::Kind::kTimeout};
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {EchoOutcome::Kind::kTimeout};
    if (!IsEchoReplyTo(packet.data(), static_cast<std::size_t>(n), id, sequence, payload)) continue;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    // A reply after 0.4 ms is cut to 0 by the cast and reported as 1.
    return {EchoOutcome::Kind::kReply, std::max<int64_t>(elapsed, 1)};
  }
}

}  // namespace lumitrove::worker
