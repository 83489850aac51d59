#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ip/ip_address.h"

namespace lumitrove::ip {

// An address with a prefix length as written in CIDR form ("10.8.0.2/24"): unlike a
// IpPrefix, the host bits are kept, since an interface address needs them.
struct Cidr {
  IpAddress address;
  int bits = 0;

  // "address/length": a dotted IPv4 or an IPv6 address without a zone, "/", then a decimal
  // length without sign or leading zero, at most 32 or 128. Anything else is nullopt.
  static std::optional<Cidr> Parse(std::string_view text);

  // The address with its host bits kept, "/" and the length; IPv6 lower-case compressed.
  std::string ToString() const;
  // The range it names: the host bits cleared.
  IpPrefix Masked() const;
};

}  // namespace lumitrove::ip
