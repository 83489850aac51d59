/*
 * Converts between the three forms an address takes here: text with a port, a kernel socket
 * address, and the family with 16 raw bytes found in a flow key. ParseAddressBytes and ToKeySide
 * lead into the raw form, FromKeySide and ToEndpoint out of it, and the other functions are built
 * from these. IPv4 uses the first four of the 16 bytes, and ports are in host order outside the
 * socket address.
 */
#include "dataplane/netstack/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace lumitrove::netstack::detail {

std::optional<std::pair<int, std::array<uint8_t, 16>>> ParseAddressBytes(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  std::array<uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) return std::pair{4, bytes};
  if (::inet_pton(AF_INET6, s.c_str(), bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0) {
    std::array<uint8_t, 16> v4{};
    std::memcpy(v4.data(), &bytes[12], 4);
    return std::pair{4, v4};
  }
  return std::pair{6, bytes};
}

std::optional<SocketAddress> ParseSocketAddress(std::string_view address, uint16_t port) {
  auto parsed = ParseAddressBytes(address);
  if (!parsed) return std::nullopt;
  return FromKeySide(static_cast<uint8_t>(parsed->first), parsed->second, port);
}

SocketAddress FromKeySide(uint8_t family, const std::array<uint8_t, 16>& address, uint16_t port) {
  SocketAddress out;
  if (family == 4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, address.data(), 4);
    out.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, address.data(), 16);
    out.length = sizeof(sockaddr_in6);
  }
  return out;
}

bool ToKeySide(const SocketAddress& address, std::array<uint8_t, 16>& bytes, uint16_t& port) {
  // The unused twelve bytes of an IPv4 address must be zero, or equal addresses would make
  // different keys.
  bytes.fill(0);
  if (address.family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    port = ntohs(in->sin_port);
    return true;
  }
  if (address.family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    port = ntohs(in6->sin6_port);
    return true;
  }
  return false;
}

Endpoint ToEndpoint(uint8_t family, const std::array<uint8_t, 16>& address, uint16_t port) {
  // INET6_ADDRSTRLEN is the longer of the two text limits, so it serves both families.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family == 4 ? AF_INET : AF_INET6, address.data(), text, sizeof text);
  return Endpoint{text, port};
}

Endpoint ToEndpoint(const SocketAddress& address) {
  std::array<uint8_t, 16> bytes{};
  uint16_t port = 0;
  // A family other than IPv4 or IPv6 gives an empty endpoint.
  if (!ToKeySide(address, bytes, port)) return Endpoint{};
  return ToEndpoint(address.family() == AF_INET ? 4 : 6, bytes, port);
}

std::optional<Endpoint> LocalEndpoint(int fd) {
  SocketAddress address;
  // In: the room available. Out: the length the kernel filled in.
  address.length = sizeof address.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return std::nullopt;
  }
  return ToEndpoint(address);
}

std::optional<Endpoint> PeerEndpoint(int fd) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return std::nullopt;
  }
  return ToEndpoint(address);
}

}  // namespace lumitrove::netstack::detail
