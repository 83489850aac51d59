/*
 * Carries the tunnel's encrypted datagrams over one UDP socket per address family, each tied to
 * the physical interface. Open creates the sockets, stores them under the mutex and returns one
 * receiver per socket; Send picks a stored socket by the peer's family. Receivers and a running
 * Send hold shared references, so Close can shut the sockets down while others still use them. The
 * descriptor itself closes when the last reference goes.
 */
#include "helper/tunnel/device_bind.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/wait.h"
#include "dataplane/awg/udp_batch.h"

namespace lumitrove::tunnel {
namespace {

using base::Error;
using base::UniqueFd;

constexpr int kOpenAttempts = 4;

}  // namespace

// Shared with the receivers, which may still hold it after Close: the closed flag turns the
// wake-up that shutdown() causes into an error instead of an empty datagram.
struct DeviceBind::Socket {
  explicit Socket(UniqueFd f) : fd(std::move(f)) {}
  UniqueFd fd;
  std::atomic<bool> closed{false};
  std::atomic<bool> segmentation{true};

  // The flag must be set before shutdown(): a receiver woken by the shutdown checks it next and
  // would otherwise take the wake-up for ordinary traffic.
  void Shut() {
    closed = true;
    ::shutdown(fd.get(), SHUT_RDWR);
  }
};

UdpSocketOpener PhysicalUdpSocketOpener(net::Physical physical) {
  return
      [physical = std::move(physical)](int family, std::uint16_t port) -> base::Result<UniqueFd> {
        UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        if (!fd) return Error::FromErrno("socket", errno);
        // Must come before bind(), so that the socket is already tied to the interface when it
        // takes its port. On an error the UniqueFd closes the socket.
        if (auto s = physical.Control(family == AF_INET ? "udp4" : "udp6", fd.get()); !s.ok()) {
          return s.error();
        }
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
          auto* a = reinterpret_cast<sockaddr_in*>(&ss);
          a->sin_family = AF_INET;
          a->sin_port = htons(port);
          len = sizeof(*a);
        } else {
          // Without this an IPv6 socket on the wildcard address would also claim IPv4 traffic, and
          // binding it to the port already held by the IPv4 socket would fail.
          int one = 1;
          if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0) {
            return Error::FromErrno("ipv6 only", errno);
          }
          auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
          a->sin6_family = AF_INET6;
          a->sin6_port = htons(port);
          len = sizeof(*a);
        }
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
          return Error::FromErrno("bind", errno);
        }
        return fd;
      };
}

DeviceBind::DeviceBind(const net::Physical& physical)
    : DeviceBind(physical.HasIPv4(), physical.HasIPv6(), PhysicalUdpSocketOpener(physical)) {}

DeviceBind::DeviceBind(bool has4, bool has6, UdpSocketOpener open_socket)
    : has4_(has4), has6_(has6), open_socket_(std::move(open_socket)) {}

base::Result<awg::OpenedBind> DeviceBind::Open(std::uint16_t requested) {
  std::lock_guard lock(mu_);
  if (!has4_ && !has6_) return Error("no physical address family for AWG transport");
  const int attempts = requested == 0 ? kOpenAttempts : 1;
  // Sockets and port are declared inside the loop, so each attempt starts afresh from the
  // requested port.
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == attempts;
    std::uint16_t port = requested;
    std::shared_ptr<Socket> v4;
    std::shared_ptr<Socket> v6;
    if (has4_) {
      auto fd = open_socket_(AF_INET, port);
      if (!fd.ok()) {
        if (!last) continue;
        return Error("physical IPv4 transport unavailable: " + fd.error().text());
      }
      // With port 0 the kernel has just picked one. Reading it back here makes the IPv6 socket
      // below ask for the same number.
      port = awg::LocalPort(fd->get());
      v4 = std::make_shared<Socket>(std::move(*fd));
      (void)awg::EnableReceiveCoalescing(v4->fd.get());
    }
    if (has6_) {
      auto fd = open_socket_(AF_INET6, port);
      if (!fd.ok()) {
        if (!last) continue;  // the IPv4 socket of this attempt closes with v4
        return Error("physical IPv6 transport unavailable: " + fd.error().text());
      }
      // Without IPv4 the port comes from the IPv6 socket; otherwise both already share the one
      // read above.
      if (!v4) port = awg::LocalPort(fd->get());
      v6 = std::make_shared<Socket>(std::move(*fd));
      (void)awg::EnableReceiveCoalescing(v6->fd.get());
    }
    awg::OpenedBind opened;
    opened.port = port;
    // The order fixes the receivers' positions: IPv4 first when both families exist, while a lone
    // family takes index 0.
    for (const auto& socket : {v4, v6}) {
      if (!socket) continue;
      // Captures the shared pointer by value, which keeps the descriptor open while a receiver
      // exists, so its number cannot be reused for another file under a running read.
      opened.receivers.push_back([socket](const base::Context& ctx,
                                          std::span<awg::Datagram> batch) -> base::Result<size_t> {
        for (;;) {
          if (socket->closed) return Error("bind closed");
          auto got = awg::ReceiveDatagramBatch(socket->fd.get(), batch);
          if (!got.ok()) return got;
          // Checked again because Close may have run during the read, whose result then no longer
          // counts. A count of 0 on an open socket means that nothing was waiting, so the loop
          // waits until the socket is readable or the context ends.
          if (socket->closed) return Error("bind closed");
          if (*got > 0) return got;
          if (auto s = base::WaitReadable(socket->fd.get(), ctx); !s.ok()) return s.error();
        }
      });
    }
    // Stored only once each wanted family is open, so a failed Open leaves the members as they
    // were.
    v4_ = std::move(v4);
    v6_ = std::move(v6);
    return opened;
  }
}

base::Status DeviceBind::Close() {
  std::lock_guard lock(mu_);
  // Drops only this object's references. A second Close finds null pointers and succeeds without
  // doing anything.
  for (auto* socket : {&v4_, &v6_}) {
    if (*socket) (*socket)->Shut();
    socket->reset();
  }
  return base::Ok();
}

base::Status DeviceBind::SetMark(std::uint32_t) { return base::Ok(); }

base::Status DeviceBind::Send(std::span<const std::span<const std::uint8_t>> datagrams,
                              const awg::Endpoint& to) {
  std::shared_ptr<Socket> socket;
  {
    // The lock covers just the copy of the pointer. The system calls run outside it, so a slow
    // send does not hold up Close, and the copy keeps the descriptor open until they return.
    std::lock_guard lock(mu_);
    socket = to.IsIpv4() ? v4_ : v6_;
  }
  if (!socket) return Error("physical address family unavailable for peer");
  return awg::SendDatagramBatch(socket->fd.get(), datagrams, to, socket->segmentation);
}

base::Result<awg::Endpoint> DeviceBind::ParseEndpoint(std::string_view text) {
  return awg::Endpoint::Parse(text);
}

}  // namespace lumitrove::tunnel
