/*
 * Attaches to a named TUN interface and makes it persistent, in three steps made through TunCalls.
 * Each failure returns at once with a prefix naming the step, and the UniqueFd then closes a
 * device already opened.
 */
#include "service/tunnel/tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumitrove::tunnel {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

TunCalls SystemTunCalls() {
  TunCalls calls;
  calls.open_device = []() -> Result<UniqueFd> {
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return Error::FromErrno("open /dev/net/tun", errno);
    return UniqueFd(fd);
  };
  calls.set_interface = [](int fd, std::string_view name, short flags) -> Status {
    ifreq request;
    // At most 15 bytes of the name are copied below, so the zeroed 16th byte keeps it
    // NUL-terminated.
    std::memset(&request, 0, sizeof(request));
    std::memcpy(request.ifr_name, name.data(), std::min(name.size(), sizeof(request.ifr_name) - 1));
    request.ifr_flags = flags;
    if (::ioctl(fd, TUNSETIFF, &request) != 0) return Error::FromErrno("TUNSETIFF", errno);
    return base::Ok();
  };
  calls.set_persist = [](int fd) -> Status {
    if (::ioctl(fd, TUNSETPERSIST, 1) != 0) return Error::FromErrno("TUNSETPERSIST", errno);
    return base::Ok();
  };
  return calls;
}

Result<UniqueFd> OpenPersistentTUN(std::string_view name, const TunCalls& calls) {
  // The kernel's name field holds 15 characters and a NUL. A longer name would be cut by
  // set_interface and attach to a different interface.
  if (name.empty() || name.size() > 15) return Error("invalid tunnel interface name");
  Result<UniqueFd> device = calls.open_device();
  if (!device) return Error("tunnel device unavailable: " + device.error().text());
  if (Status status = calls.set_interface(device->get(), name, IFF_TUN | IFF_NO_PI | IFF_VNET_HDR);
      !status) {
    return Error("tunnel interface setup failed: " + status.error().text());
  }
  // Persistence applies to the interface attached to the descriptor, so this must follow
  // set_interface.
  if (Status status = calls.set_persist(device->get()); !status) {
    return Error("tunnel persistence setup failed: " + status.error().text());
  }
  return std::move(*device);
}

}  // namespace lumitrove::tunnel
