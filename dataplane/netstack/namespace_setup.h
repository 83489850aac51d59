#pragma once

// Configuration of a stack's private namespace. Every function here runs on the namespace's
// own thread (NamespaceThread::Call), since sockets, devices and sysctls belong to the
// namespace of the thread that touches them.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace lumitrove::netstack::detail {

inline constexpr char kTunName[] = "lt0";

struct InterfaceSettings {
  int mtu = 0;
  std::vector<std::string> addresses;
  bool segmentation_offload = false;
};

struct Interface {
  base::UniqueFd tun;  // non-blocking
  int index = 0;
};

// Namespace-wide settings, loopback, the TUN device with its MTU, addresses and the two
// default routes through it.
base::Result<Interface> SetUpInterface(const InterfaceSettings& settings);

// A TCP listener for connections to any address (IP_TRANSPARENT), on a loopback port.
base::Result<base::UniqueFd> OpenTransparentListener(int family);

// Sends every TCP and UDP packet arriving on the TUN device to local sockets whatever its
// destination: tproxy onto the listeners' ports plus a mark that selects a local route.
base::Status SetUpTransparentDelivery(uint16_t port4, uint16_t port6);

}  // namespace lumitrove::netstack::detail
