/*
 * Converts a tunnel peer's address between text, socket structures and raw bytes. Parse and
 * FromSockaddr fill one union, whose family field then decides which view the other methods read;
 * a family of zero marks an empty endpoint. Ports stay in network byte order inside the union and
 * are swapped only in Parse and port(). An IPv4-mapped IPv6 address keeps its IPv6 form in
 * storage, text and comparison, but IsIpv4, AsIpv4 and SourceBytes treat it as IPv4.
 */
#include "dataplane/awg/endpoint.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "dataplane/awg/config_error.h"

namespace lumitrove::awg {
namespace {

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Five digits at most keep the sum within 99999, so it can't overflow before the range check;
  // "00080" passes as 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace

base::Result<Endpoint> Endpoint::Parse(std::string_view text) {
  Endpoint ep;
  // The last colon splits host from port, as IPv6 hosts contain colons too. An unbracketed
  // "2001:db8::1" yields port 1 and host "2001:db8:", which then fails as IPv4.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return ConfigError("endpoint needs a port");
  auto port = ParsePort(text.substr(colon + 1));
  if (!port) return ConfigError("invalid endpoint port");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    std::string_view zone;
    if (size_t pct = host.find('%'); pct != std::string_view::npos) {
      zone = host.substr(pct + 1);
      host = host.substr(0, pct);
      if (zone.empty()) return ConfigError("invalid endpoint zone");
    }
    // inet_pton needs a terminated string, which a view into the text doesn't provide.
    std::string addr(host);
    ep.addr_.v6.sin6_family = AF_INET6;
    ep.addr_.v6.sin6_port = htons(*port);
    if (inet_pton(AF_INET6, addr.c_str(), &ep.addr_.v6.sin6_addr) != 1) {
      return ConfigError("invalid endpoint address");
    }
    if (!zone.empty()) {
      std::string z(zone);
      unsigned index = if_nametoindex(z.c_str());
      // Interface names win over numbers; only an unknown name is read as a decimal index, and it
      // must be digits to the end, so "3x" is refused.
      if (index == 0) {
        uint32_t numeric = 0;
        auto [end, ec] = std::from_chars(z.data(), z.data() + z.size(), numeric);
        if (ec != std::errc() || end != z.data() + z.size()) {
          return ConfigError("unknown endpoint zone");
        }
        index = numeric;
      }
      ep.addr_.v6.sin6_scope_id = index;
    }
    return ep;
  }
  std::string addr(host);
  ep.addr_.v4.sin_family = AF_INET;
  ep.addr_.v4.sin_port = htons(*port);
  if (inet_pton(AF_INET, addr.c_str(), &ep.addr_.v4.sin_addr) != 1) {
    return ConfigError("invalid endpoint address");
  }
  return ep;
}

Endpoint Endpoint::FromSockaddr(const sockaddr* address, socklen_t length) {
  Endpoint ep;
  // The length check keeps the copy from reading past a short address; such input leaves the
  // endpoint empty.
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    std::memcpy(&ep.addr_.v4, address, sizeof(sockaddr_in));
  } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    std::memcpy(&ep.addr_.v6, address, sizeof(sockaddr_in6));
  }
  return ep;
}

bool Endpoint::IsIpv4() const {
  if (family() == AF_INET) return true;
  return family() == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&addr_.v6.sin6_addr);
}

uint16_t Endpoint::port() const {
  if (family() == AF_INET) return ntohs(addr_.v4.sin_port);
  if (family() == AF_INET6) return ntohs(addr_.v6.sin6_port);
  return 0;
}

sockaddr_in Endpoint::AsIpv4() const {
  if (family() == AF_INET) return addr_.v4;
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = addr_.v6.sin6_port;
  std::memcpy(&out.sin_addr, addr_.v6.sin6_addr.s6_addr + 12, 4);
  return out;
}

sockaddr_in6 Endpoint::AsIpv6() const { return addr_.v6; }

size_t Endpoint::SourceBytes(std::span<uint8_t, 18> out) const {
  if (IsIpv4()) {
    sockaddr_in v4 = AsIpv4();
    std::memcpy(out.data(), &v4.sin_addr, 4);
    std::memcpy(out.data() + 4, &v4.sin_port, 2);
    return 6;
  }
  std::memcpy(out.data(), &addr_.v6.sin6_addr, 16);
  std::memcpy(out.data() + 16, &addr_.v6.sin6_port, 2);
  return 18;
}

std::string Endpoint::ToString() const {
  char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &addr_.v4.sin_addr, buf, sizeof(buf));
    return std::string(buf) + ":" + std::to_string(port());
  }
  if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &addr_.v6.sin6_addr, buf, sizeof(buf));
    std::string host(buf);
    if (addr_.v6.sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      host += "%";
      // If the index no longer has a name, the number is printed, which Parse accepts back.
      host += if_indextoname(addr_.v6.sin6_scope_id, name) != nullptr
                  ? std::string(name)
                  : std::to_string(addr_.v6.sin6_scope_id);
    }
    return "[" + host + "]:" + std::to_string(port());
  }
  return "";
}

bool Endpoint::operator==(const Endpoint& other) const {
  // A mapped address therefore differs from its plain IPv4 form, even though SourceBytes gives
  // both the same bytes.
  if (family() != other.family()) return false;
  if (family() == AF_INET) {
    return addr_.v4.sin_port == other.addr_.v4.sin_port &&
           addr_.v4.sin_addr.s_addr == other.addr_.v4.sin_addr.s_addr;
  }
  if (family() == AF_INET6) {
    return addr_.v6.sin6_port == other.addr_.v6.sin6_port &&
           addr_.v6.sin6_scope_id == other.addr_.v6.sin6_scope_id &&
           std::memcmp(&addr_.v6.sin6_addr, &other.addr_.v6.sin6_addr, 16) == 0;
  }
  // Only two empty endpoints get here, and they're equal.
  return true;
}

}  // namespace lumitrove::awg
