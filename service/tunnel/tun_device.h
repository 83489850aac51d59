#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace lumitrove::tunnel {

// The system calls behind OpenPersistentTUN, replaceable so that each failure can be shown.
struct TunCalls {
  // Opens /dev/net/tun read-write, close-on-exec.
  std::function<base::Result<base::UniqueFd>()> open_device;
  // TUNSETIFF with the name (NUL-padded to 16 bytes) and the flags.
  std::function<base::Status(int fd, std::string_view name, short flags)> set_interface;
  // TUNSETPERSIST 1.
  std::function<base::Status(int fd)> set_persist;
};

TunCalls SystemTunCalls();

// Opens the layer-3 TUN interface `name` without packet-information headers but with virtio-net
// headers, creating it if missing, and makes it persistent: closing the returned descriptor
// detaches it, while the interface stays until it is deleted. Each read yields one frame (the
// header, then an IP packet), each write sends one; the engine turns on the offloads that let
// a frame hold a large TCP segment.
base::Result<base::UniqueFd> OpenPersistentTUN(std::string_view name,
                                               const TunCalls& calls = SystemTunCalls());

}  // namespace lumitrove::tunnel
