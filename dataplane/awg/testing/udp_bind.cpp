/*
 * Gives a device its UDP sockets: one for IPv4 and, if it can be opened, one for IPv6 on the same
 * port. Open hands out one receiver per socket, and each receiver shares ownership of its
 * descriptor with the bind. The mutex guards the two socket pointers, while the batch send itself
 * runs outside it.
 */
#include "dataplane/awg/testing/udp_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/wait.h"
#include "dataplane/awg/udp_batch.h"

namespace lumitrove::awg {
namespace {

using base::Error;
using base::UniqueFd;

// 4 << 20 is 4194304 bytes, or 4 MiB, asked for in each direction.
constexpr int kSocketBuffer = 4 << 20;

base::Result<std::shared_ptr<UniqueFd>> OpenSocket(int family, uint16_t port) {
  auto fd = std::make_shared<UniqueFd>(
      ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
  if (!fd->valid()) return Error::FromErrno("socket", errno);
  int size = kSocketBuffer;
  // Larger buffers absorb bursts; failing to get them is not fatal.
  (void)::setsockopt(fd->get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  (void)::setsockopt(fd->get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  // Segmented sends then arrive whole; without it the kernel cuts them up first.
  (void)EnableReceiveCoalescing(fd->get());
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    rc = ::bind(fd->get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    // Without V6ONLY the IPv6 wildcard would also claim the IPv4 side of the port and clash with
    // the IPv4 socket bound before it.
    int one = 1;
    (void)::setsockopt(fd->get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    rc = ::bind(fd->get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  if (rc != 0) return Error::FromErrno("bind", errno);
  return fd;
}

Receiver MakeReceiver(std::shared_ptr<UniqueFd> fd) {
  return [fd](const base::Context& ctx, std::span<Datagram> batch) -> base::Result<size_t> {
    for (;;) {
      // Receives before waiting, so queued datagrams are returned at once; only an empty queue,
      // reported as 0, leads to the wait.
      auto got = ReceiveDatagramBatch(fd->get(), batch);
      if (!got.ok() || *got > 0) return got;
      if (auto s = base::WaitReadable(fd->get(), ctx); !s.ok()) return s.error();
    }
  };
}

}  // namespace

base::Result<OpenedBind> UdpBind::Open(uint16_t port) {
  std::lock_guard lock(mu_);
  auto v4 = OpenSocket(AF_INET, port);
  if (!v4.ok()) return v4.error().Wrap("ipv4 transport");
  // With port 0 the kernel picks the port, so it is read back and reused for IPv6 to keep both
  // sockets on one number.
  uint16_t actual = LocalPort((*v4)->get());
  OpenedBind opened;
  opened.port = actual;
  opened.receivers.push_back(MakeReceiver(*v4));
  v4_ = *v4;
  // IPv6 is optional: a namespace or host without it still gets the IPv4 transport.
  if (auto v6 = OpenSocket(AF_INET6, actual); v6.ok()) {
    v6_ = *v6;
    opened.receivers.push_back(MakeReceiver(*v6));
  }
  return opened;
}

base::Status UdpBind::Close() {
  std::lock_guard lock(mu_);
  // Drops only the bind's references: receivers and a Send in progress hold their own, and the
  // last one to go releases the descriptor.
  v4_.reset();
  v6_.reset();
  return base::Ok();
}

base::Status UdpBind::SetMark(uint32_t mark) {
  std::lock_guard lock(mu_);
  for (auto* fd : {&v4_, &v6_}) {
    // A family without an open socket is skipped.
    if (*fd && ::setsockopt((*fd)->get(), SOL_SOCKET, SO_MARK, &mark, sizeof(mark)) != 0) {
      return Error::FromErrno("SO_MARK", errno);
    }
  }
  return base::Ok();
}

base::Status UdpBind::Send(std::span<const std::span<const uint8_t>> datagrams,
                           const Endpoint& to) {
  std::shared_ptr<UniqueFd> fd;
  {
    std::lock_guard lock(mu_);
    // The copy taken under the lock keeps the descriptor alive through the send, without holding
    // up Close or other senders.
    fd = to.IsIpv4() ? v4_ : v6_;
  }
  if (!fd) return Error("address family unavailable for peer");
  return SendDatagramBatch(fd->get(), datagrams, to, segmentation_);
}

}  // namespace lumitrove::awg
