#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "dataplane/netstack/conn.h"
#include "ip/packet.h"

namespace lumitrove::netstack::detail {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// A numeric IPv4 or IPv6 address (an IPv4-mapped IPv6 address counts as IPv4) and a port.
std::optional<SocketAddress> ParseSocketAddress(std::string_view address, uint16_t port);
// The raw address bytes (4 or 16) of a numeric address, with its family (4 or 6).
std::optional<std::pair<int, std::array<uint8_t, 16>>> ParseAddressBytes(std::string_view text);

SocketAddress FromKeySide(uint8_t family, const std::array<uint8_t, 16>& address, uint16_t port);
Endpoint ToEndpoint(const SocketAddress& address);
Endpoint ToEndpoint(uint8_t family, const std::array<uint8_t, 16>& address, uint16_t port);
// Fills one side of a key from a socket address; false for a family other than IPv4/IPv6.
bool ToKeySide(const SocketAddress& address, std::array<uint8_t, 16>& bytes, uint16_t& port);

std::optional<Endpoint> LocalEndpoint(int fd);
std::optional<Endpoint> PeerEndpoint(int fd);

}  // namespace lumitrove::netstack::detail
