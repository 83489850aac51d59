/*
 * Opens persistent TUN interfaces that carry virtio-net frames by fixing those two options.
 */
#include "helper/tunnel/tun_device.h"

namespace lumitrove::tunnel {

base::Result<base::UniqueFd> OpenPersistentTun(std::string_view name, const ip::TunCalls& calls) {
  return ip::OpenTun(name, {.persistent = true, .frames = true}, calls);
}

}  // namespace lumitrove::tunnel
