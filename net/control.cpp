/*
 * Checks that the record has the address family a dial asks for, then ties the socket to the
 * record's interface with SO_BINDTODEVICE. The checks come first, so a refused network leaves the
 * socket unbound.
 */
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "net/dialer.h"
#include "net/physical.h"

namespace lumitrove::net {

base::Status Physical::Control(std::string_view network, int fd) const {
  const std::string network_name(network);
  const char last = network.empty() ? '\0' : network.back();
  if (last == '4') {
    if (!HasIPv4()) return base::Error("physical IPv4 unavailable for " + network_name);
  } else if (last == '6') {
    if (!HasIPv6()) return base::Error("physical IPv6 unavailable for " + network_name);
  } else if (network == "tcp" || network == "udp" || network == "ip") {
    if (!HasIPv4() && !HasIPv6())
      return base::Error("no physical address family for " + network_name);
  } else {
    return base::Error("unsupported network " + QuoteText(network));
  }
  // With an empty name SO_BINDTODEVICE would remove the binding instead of failing, so it is
  // refused beforehand.
  if (name.empty()) return base::Error("physical interface unknown");
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(),
                 static_cast<socklen_t>(name.size())) != 0) {
    return base::Error::FromErrno("physical socket binding failed", errno);
  }
  return base::Ok();
}

}  // namespace lumitrove::net
