#pragma once

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumitrove::ip {

// An IPv4 or IPv6 address as a value. The family is kept as written: an IPv4-mapped IPv6
// address (::ffff:a.b.c.d) stays IPv6 until Unmap() is asked for, so range tests never convert
// behind the caller's back. An IPv6 address may carry a zone (fe80::1%eth0).
class IpAddress {
 public:
  using V4Bytes = std::array<std::uint8_t, 4>;
  using V6Bytes = std::array<std::uint8_t, 16>;

  // 0.0.0.0
  IpAddress() = default;
  static IpAddress V4(const V4Bytes& bytes);
  static IpAddress V4(std::uint32_t host_order);
  static IpAddress V6(const V6Bytes& bytes, std::string zone = {});

  // Dotted IPv4 (four decimal octets, no leading zeros) or IPv6 text with an optional %zone.
  static std::optional<IpAddress> Parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address (the IPv6 scope id is not kept).
  static std::optional<IpAddress> FromSockaddr(const sockaddr* addr, socklen_t length);

  bool is_v4() const { return !v6_; }
  bool is_v6() const { return v6_; }
  // The four bytes of an IPv4 address; only for is_v4().
  V4Bytes v4_bytes() const;
  // The address as a host-order number; only for is_v4().
  std::uint32_t v4_value() const;
  // The sixteen bytes of an IPv6 address; for IPv4 the mapped form ::ffff:a.b.c.d.
  V6Bytes v6_bytes() const;
  const std::string& zone() const { return zone_; }

  bool IsV4MappedV6() const;
  // The IPv4 address inside an IPv4-mapped IPv6 address; any other address unchanged.
  IpAddress Unmap() const;
  bool IsLoopback() const;     // 127.0.0.0/8, ::1
  bool IsUnspecified() const;  // 0.0.0.0, ::
  bool IsMulticast() const;    // 224.0.0.0/4, ff00::/8

  // The canonical text: dotted IPv4; IPv6 in lowercase with the longest run of two or more zero
  // groups shortened to "::" (the first such run on a tie), an IPv4-mapped address with its IPv4
  // tail in dotted form, and the zone after "%".
  std::string ToString() const;

  // A socket address for this address and port; an IPv6 zone names the interface of the scope.
  socklen_t ToSockaddr(std::uint16_t port, sockaddr_storage* out) const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
  friend std::strong_ordering operator<=>(const IpAddress&, const IpAddress&) = default;

 private:
  bool v6_ = false;
  V6Bytes bytes_{};  // IPv4 in the first four bytes, the rest zero
  std::string zone_;
};

// An address with a prefix length, as written "10.8.0.2/24". It names the range of the first
// `bits` bits of `address`; the later bits are kept as written, since an interface address
// needs them, and Masked() clears them where the range itself is wanted.
struct IpPrefix {
  IpAddress address;
  int bits = 0;

  // "address/length": a dotted IPv4 or an IPv6 address without a zone, "/", then a decimal
  // length without sign or leading zero, at most 32 or 128. Anything else is nullopt.
  static std::optional<IpPrefix> Parse(std::string_view text);

  // Same family as address, no zone and the same leading bits. No conversion takes place: an
  // IPv4-mapped IPv6 address is never inside an IPv4 prefix.
  bool Contains(const IpAddress& other) const;
  // The same range with every bit after the first `bits` cleared.
  IpPrefix Masked() const;
  // The address as written ("198.18.0.0/15", "10.8.0.2/24"); IPv6 lower-case compressed.
  std::string ToString() const;

  friend bool operator==(const IpPrefix&, const IpPrefix&) = default;
  friend std::strong_ordering operator<=>(const IpPrefix&, const IpPrefix&) = default;
};

}  // namespace lumitrove::ip
