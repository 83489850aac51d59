/*
 * Attaches descriptors to a TUN interface and turns on virtio-net headers and offloads for them.
 * OpenTun drives a table of callables, which SystemTunCalls fills with the real system calls, in a
 * fixed order: open, attach, frames, persistence. The first step to fail ends it with an error.
 * SetTunFrames does the frames step there and serves AdoptTunFrames too, which starts from a
 * descriptor that is already attached.
 */
#include "ip/tun_open.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ip/virtio_frame.h"

namespace lumitrove::ip {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

// UDP segmentation offload bits of the TUN interface (kernel 6.2), newer than the headers of
// the build machine may be.
constexpr unsigned kTunUso4 = 0x20;
constexpr unsigned kTunUso6 = 0x40;
constexpr unsigned kTcpOffloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;

}  // namespace

TunCalls SystemTunCalls() {
  TunCalls calls;
  calls.open_device = [](bool nonblocking) -> Result<UniqueFd> {
    UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)));
    if (!fd) return Error::FromErrno("open /dev/net/tun", errno);
    return fd;
  };
  calls.set_interface = [](int fd, std::string_view name, short flags) -> Status {
    ifreq request{};
    // The request starts zeroed and at most 15 bytes are copied, so the name ends in a NUL even
    // though a string_view need not.
    std::memcpy(request.ifr_name, name.data(), std::min(name.size(), sizeof(request.ifr_name) - 1));
    request.ifr_flags = flags;
    if (::ioctl(fd, TUNSETIFF, &request) != 0) return Error::FromErrno("TUNSETIFF", errno);
    return base::Ok();
  };
  calls.set_frames = SetTunFrames;
  calls.set_persist = [](int fd) -> Status {
    if (::ioctl(fd, TUNSETPERSIST, 1) != 0) return Error::FromErrno("TUNSETPERSIST", errno);
    return base::Ok();
  };
  return calls;
}

Result<UniqueFd> OpenTun(std::string_view name, const TunOptions& options, const TunCalls& calls) {
  // IFNAMSIZ counts the NUL, so 15 bytes pass and 16 do not. The system's set_interface would cut
  // a longer name and attach to a different interface.
  if (name.empty() || name.size() >= IFNAMSIZ) return Error("invalid tunnel interface name");
  Result<UniqueFd> device = calls.open_device(options.nonblocking);
  if (!device) return Error("tunnel device unavailable: " + device.error().text());
  const short flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (options.frames ? IFF_VNET_HDR : 0));
  if (Status status = calls.set_interface(device->get(), name, flags); !status) {
    return Error("tunnel interface setup failed: " + status.error().text());
  }
  if (options.frames) {
    if (Status status = calls.set_frames(device->get(), options.udp_segmentation); !status) {
      return Error("tunnel offload setup failed: " + status.error().text());
    }
  }
  // Last, so that a failure in an earlier step has not yet made the interface persistent.
  if (options.persistent) {
    if (Status status = calls.set_persist(device->get()); !status) {
      return Error("tunnel persistence setup failed: " + status.error().text());
    }
  }
  return std::move(*device);
}

Status SetTunFrames(int fd, bool udp_segmentation) {
  int header_size = static_cast<int>(kVirtioNetHeaderSize);
  if (::ioctl(fd, TUNSETVNETHDRSZ, &header_size) != 0) {
    return Error::FromErrno("TUNSETVNETHDRSZ", errno);
  }
  // A kernel that refuses UDP segmentation still gets TCP's: it segments whatever an offload it
  // refuses would have carried.
  if (udp_segmentation && ::ioctl(fd, TUNSETOFFLOAD, kTcpOffloads | kTunUso4 | kTunUso6) == 0) {
    return base::Ok();
  }
  // The bits given replace the whole set, so this also turns off UDP segmentation that an earlier
  // call left on.
  if (::ioctl(fd, TUNSETOFFLOAD, kTcpOffloads) != 0)
    return Error::FromErrno("TUNSETOFFLOAD", errno);
  return base::Ok();
}

bool AdoptTunFrames(int fd) {
  ifreq request{};
  if (::ioctl(fd, TUNGETIFF, &request) != 0) return false;
  // The answer is false whether or not the offloads could be turned off, so that call's result is
  // dropped.
  if (!(request.ifr_flags & IFF_VNET_HDR)) {
    (void)::ioctl(fd, TUNSETOFFLOAD, 0u);
    return false;
  }
  return SetTunFrames(fd, false).ok();
}

}  // namespace lumitrove::ip
