/*
 * Makes a callback that binds a socket to one named network interface and returns whether that
 * worked.
 */
#include <sys/socket.h>

#include "helper/tunnel/engine.h"

namespace lumitrove::tunnel {

Protector DeviceProtector(std::string physical_name) {
  return [name = std::move(physical_name)](int fd) {
    // Linux takes an empty name as a request to remove the binding, so it must count as failure.
    if (fd < 0 || name.empty()) return false;
    return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(),
                        static_cast<socklen_t>(name.size())) == 0;
  };
}

}  // namespace lumitrove::tunnel
