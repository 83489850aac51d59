#pragma once

#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "ip/tun_open.h"

namespace lumitrove::tunnel {

// Opens the layer-3 TUN interface `name` without packet-information headers but with virtio-net
// headers and their offloads (ip::OpenTun), creating it if missing, and makes it persistent:
// closing the returned descriptor detaches it, while the interface stays until it is deleted.
// Each read yields one frame (the header, then an IP packet or a large TCP segment), each write
// sends one.
base::Result<base::UniqueFd> OpenPersistentTun(std::string_view name,
                                               const ip::TunCalls& calls = ip::SystemTunCalls());

}  // namespace lumitrove::tunnel
