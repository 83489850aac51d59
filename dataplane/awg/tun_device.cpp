/*
 * Opens a kernel TUN interface and moves one bare IP packet per system call. The descriptor is
 * non-blocking: Read waits until a packet comes or the wait fails, TryRead returns 0 when it gets
 * none, and Write reports a full queue as an error.
 */
#include "dataplane/awg/tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/wait.h"

namespace lumitrove::awg {

using base::Error;
using base::UniqueFd;

namespace {
constexpr int kDefaultMtu = 1420;
}

base::Result<std::unique_ptr<TunDevice>> TunDevice::Open(std::string_view name, int mtu) {
  // The >= keeps a byte of ifr_name for the terminating zero, which the zeroed ifreq supplies:
  // with IFNAMSIZ at 16, a name has at most 15 characters.
  if (name.empty() || name.size() >= IFNAMSIZ) return Error("invalid interface name");
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return Error::FromErrno("open /dev/net/tun", errno);
  ifreq req{};
  std::memcpy(req.ifr_name, name.data(), name.size());
  // Without IFF_NO_PI each packet would be preceded by four bytes of packet information, and
  // buffers would not start at the IP header.
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(fd.get(), TUNSETIFF, &req) != 0) return Error::FromErrno("TUNSETIFF", errno);

  UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control.valid()) return Error::FromErrno("socket", errno);
  if (mtu > 0) {
    // ifr_mtu shares a union with ifr_flags, so it may be set only after TUNSETIFF has used the
    // flags; the name lies outside that union.
    req.ifr_mtu = mtu;
    if (::ioctl(control.get(), SIOCSIFMTU, &req) != 0) return Error::FromErrno("SIOCSIFMTU", errno);
  } else if (::ioctl(control.get(), SIOCGIFMTU, &req) == 0) {
    mtu = req.ifr_mtu;
  } else {
    mtu = kDefaultMtu;
  }
  return std::unique_ptr<TunDevice>(new TunDevice(std::move(fd), std::string(name), mtu));
}

base::Result<size_t> TunDevice::Read(const base::Context& ctx, std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Error::FromErrno("read tun", errno);
    }
    // An interrupted read takes the same path as an empty queue: wait until readable, then try
    // again.
    if (auto s = base::WaitReadable(fd_.get(), ctx); !s.ok()) return s.error();
  }
}

base::Result<size_t> TunDevice::TryRead(std::span<uint8_t> buffer) {
  ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
  if (n >= 0) return static_cast<size_t>(n);
  // An interrupted read also gives 0, so 0 means try again later rather than proof that the queue
  // is empty.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return size_t{0};
  return Error::FromErrno("read tun", errno);
}

base::Status TunDevice::Write(std::span<const uint8_t> packet) {
  for (;;) {
    ssize_t n = ::write(fd_.get(), packet.data(), packet.size());
    if (n == static_cast<ssize_t>(packet.size())) return base::Ok();
    // Each write is a packet of its own, so the rest could not be sent by a second call.
    if (n >= 0) return Error("short tun write");
    if (errno == EINTR) continue;
    // A full TUN queue drops the packet, as a full kernel queue would.
    return Error::FromErrno("write tun", errno);
  }
}

}  // namespace lumitrove::awg
