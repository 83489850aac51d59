/*
 * Parses, classifies and prints IPv4 and IPv6 addresses, converts them to and from socket
 * addresses, and matches and masks prefixes. An IPv4 address keeps its four bytes at the front of
 * the 16-byte array, and `v6_` tells the families apart. v6_bytes() gives both families one
 * 16-byte layout with the IPv4 bytes at the end, which is why the prefix code shifts by 12 bytes
 * or 96 bits for IPv4. Text that does not parse gives nullopt.
 */
#include "ip/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "base/text.h"

namespace lumitrove::ip {
namespace {

// The first 12 bytes of ::ffff:a.b.c.d, shared by v6_bytes(), which writes them, and
// IsV4MappedV6(), which looks for them.
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<IpAddress::V4Bytes> ParseV4(std::string_view text) {
  IpAddress::V4Bytes out{};
  std::size_t part = 0;
  std::size_t pos = 0;
  while (part < 4) {
    std::size_t begin = pos;
    unsigned value = 0;
    // Stopping after three digits bounds `value` at 999; a fourth digit then fails as a missing
    // dot or as trailing text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - begin < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - begin;
    // A leading zero is refused because some parsers read it as octal, where "010" would be 8 and
    // not 10.
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace

IpAddress IpAddress::V4(const V4Bytes& bytes) {
  IpAddress a;
  std::memcpy(a.bytes_.data(), bytes.data(), 4);
  return a;
}

IpAddress IpAddress::V4(std::uint32_t host_order) {
  return V4({static_cast<std::uint8_t>(host_order >> 24),
             static_cast<std::uint8_t>(host_order >> 16),
             static_cast<std::uint8_t>(host_order >> 8), static_cast<std::uint8_t>(host_order)});
}

IpAddress IpAddress::V6(const V6Bytes& bytes, std::string zone) {
  IpAddress a;
  a.v6_ = true;
  a.bytes_ = bytes;
  a.zone_ = std::move(zone);
  return a;
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseV4(text);
    if (!v4) return std::nullopt;
    return V4(*v4);
  }
  std::string zone;
  if (std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    // "fe80::1%eth0" gives the zone "eth0"; it is not checked against the host's interfaces here.
    zone = std::string(text.substr(percent + 1));
    if (zone.empty()) return std::nullopt;
    text = text.substr(0, percent);
  }
  // inet_pton needs a terminated string; the longest IPv6 text is 45 characters.
  if (text.size() > 45) return std::nullopt;
  char buffer[46];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  V6Bytes bytes{};
  if (inet_pton(AF_INET6, buffer, bytes.data()) != 1) return std::nullopt;
  return V6(bytes, std::move(zone));
}

std::optional<IpAddress> IpAddress::FromSockaddr(const sockaddr* addr, socklen_t length) {
  if (addr == nullptr) return std::nullopt;
  if (addr->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    V4Bytes bytes;
    // Socket addresses hold the address in network order, the order of `bytes_`, so no swap is
    // needed.
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
    return V4(bytes);
  }
  if (addr->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    V6Bytes bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, 16);
    return V6(bytes);
  }
  return std::nullopt;
}

// Meaningful only for an IPv4 address: for IPv6 it returns the first four of the sixteen bytes,
// without a check.
IpAddress::V4Bytes IpAddress::v4_bytes() const {
  V4Bytes out;
  std::memcpy(out.data(), bytes_.data(), 4);
  return out;
}

std::uint32_t IpAddress::v4_value() const {
  return static_cast<std::uint32_t>(bytes_[0]) << 24 | static_cast<std::uint32_t>(bytes_[1]) << 16 |
         static_cast<std::uint32_t>(bytes_[2]) << 8 | bytes_[3];
}

IpAddress::V6Bytes IpAddress::v6_bytes() const {
  if (v6_) return bytes_;
  V6Bytes out{};
  std::memcpy(out.data(), kMappedPrefix, 12);
  std::memcpy(out.data() + 12, bytes_.data(), 4);
  return out;
}

bool IpAddress::IsV4MappedV6() const {
  return v6_ && std::memcmp(bytes_.data(), kMappedPrefix, 12) == 0;
}

// Unmapping drops the zone, as the IPv4 form has none. Other addresses come back unchanged.
IpAddress IpAddress::Unmap() const {
  if (!IsV4MappedV6()) return *this;
  return V4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

bool IpAddress::IsLoopback() const {
  if (!v6_) return bytes_[0] == 127;
  V6Bytes loopback{};
  loopback[15] = 1;
  return bytes_ == loopback;
}

// Compares all sixteen bytes, so it relies on the twelve unused bytes of an IPv4 address being
// zero.
bool IpAddress::IsUnspecified() const { return bytes_ == V6Bytes{}; }

bool IpAddress::IsMulticast() const { return v6_ ? bytes_[0] == 0xff : (bytes_[0] & 0xf0) == 0xe0; }

std::string IpAddress::ToString() const {
  if (!v6_) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out += '.';
      out += std::to_string(bytes_[i]);
    }
    return out;
  }
  if (IsV4MappedV6()) {
    std::string out = "::ffff:" + Unmap().ToString();
    if (!zone_.empty()) out += "%" + zone_;
    return out;
  }
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
  int best_start = -1, best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0) ++i;
    // Strictly longer, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 is written
    // 2001:db8::1:0:0:1.
    if (i - start > best_length) {
      best_start = start;
      best_length = i - start;
    }
  }
  // A single zero group is written as "0", not shortened to "::".
  if (best_length < 2) best_start = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own increment steps over the last group of the run.
      i += best_length - 1;
      continue;
    }
    // No separator after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int nibble = (groups[i] >> shift) & 0xf;
      // Skips leading zeros but keeps the last digit: 0x0db8 gives "db8" and 0 gives "0".
      if (leading && nibble == 0 && shift > 0) continue;
      leading = false;
      out += base::HexDigitChar(nibble);
    }
  }
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

socklen_t IpAddress::ToSockaddr(std::uint16_t port, sockaddr_storage* out) const {
  // Leaves the fields not set below, such as the IPv6 flow label and scope, at zero.
  std::memset(out, 0, sizeof(*out));
  if (!v6_) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, bytes_.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, bytes_.data(), 16);
  // if_nametoindex returns 0 for an unknown name, which leaves the address without a scope.
  if (!zone_.empty()) in6->sin6_scope_id = if_nametoindex(zone_.c_str());
  return sizeof(sockaddr_in6);
}

std::optional<IpPrefix> IpPrefix::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view length = text.substr(slash + 1);
  if (length.empty() || length.size() > 3 || (length.size() > 1 && length[0] == '0')) {
    return std::nullopt;
  }
  int bits = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  std::optional<IpAddress> address = IpAddress::Parse(text.substr(0, slash));
  if (!address || !address->zone().empty()) return std::nullopt;
  if (bits > (address->is_v4() ? 32 : 128)) return std::nullopt;
  // Host bits are kept as written; Contains() ignores them and Masked() clears them.
  return IpPrefix{*address, bits};
}

bool IpPrefix::Contains(const IpAddress& other) const {
  if (other.is_v6() != address.is_v6() || !other.zone().empty()) return false;
  IpAddress::V6Bytes a = other.v6_bytes(), b = address.v6_bytes();
  int offset = other.is_v4() ? 12 : 0;
  int full = bits / 8, rest = bits % 8;
  if (std::memcmp(a.data() + offset, b.data() + offset, full) != 0) return false;
  // Also keeps /32 and /128 from reading index 16, one past the array.
  if (rest == 0) return true;
  std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[offset + full] & mask) == (b[offset + full] & mask);
}

IpPrefix IpPrefix::Masked() const {
  IpAddress::V6Bytes bytes = address.v6_bytes();
  // v6_bytes() of an IPv4 address is its mapped form: the IPv4 bits start at byte 12.
  const int offset = address.is_v4() ? 96 : 0;
  for (int bit = offset + bits; bit < 128; ++bit) {
    bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  if (address.is_v4()) {
    return {IpAddress::V4({bytes[12], bytes[13], bytes[14], bytes[15]}), bits};
  }
  return {IpAddress::V6(bytes), bits};
}

std::string IpPrefix::ToString() const { return address.ToString() + "/" + std::to_string(bits); }

}  // namespace lumitrove::ip
