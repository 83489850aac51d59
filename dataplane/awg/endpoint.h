#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumitrove::awg {

// A peer's UDP address: a numeric IPv4 or IPv6 address (with its zone) and a port.
class Endpoint {
 public:
  Endpoint() = default;

  // "1.2.3.4:51820" or "[2001:db8::1%eth0]:51820"; host names are refused.
  static base::Result<Endpoint> Parse(std::string_view text);
  // From a socket address of family AF_INET or AF_INET6; an empty endpoint otherwise.
  static Endpoint FromSockaddr(const sockaddr* address, socklen_t length);

  bool empty() const { return addr_.ss.ss_family == AF_UNSPEC; }
  int family() const { return addr_.ss.ss_family; }
  // True for IPv4 and IPv4-mapped IPv6 addresses, which travel over an IPv4 socket.
  bool IsIpv4() const;
  uint16_t port() const;
  // The address as an IPv4 socket address when IsIpv4(), else as IPv6.
  sockaddr_in AsIpv4() const;
  sockaddr_in6 AsIpv6() const;

  // Address bytes followed by the port's two bytes; identifies the source for cookies.
  size_t SourceBytes(std::span<uint8_t, 18> out) const;
  std::string ToString() const;

  bool operator==(const Endpoint& other) const;

 private:
  // The storage comes first: an empty initialiser zeroes only a union's first member, and every
  // byte of a sockaddr_in6 (its flow label and scope among them) must start at zero.
  union {
    sockaddr_storage ss;
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } addr_{};
};

}  // namespace lumitrove::awg
