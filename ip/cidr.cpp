/*
 * Converts between "address/length" text and an address with its prefix length, keeping the host
 * bits until Masked() is asked to clear them.
 */
#include "ip/cidr.h"

namespace lumitrove::ip {

std::optional<Cidr> Cidr::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view length = text.substr(slash + 1);
  // At most three digits keeps `bits` below 1000, so it cannot overflow; "0" passes but "08" does
  // not.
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
  // Checked last because the limit depends on the family just parsed.
  if (bits > (address->is_v4() ? 32 : 128)) return std::nullopt;
  return Cidr{*address, bits};
}

std::string Cidr::ToString() const { return address.ToString() + "/" + std::to_string(bits); }

IpPrefix Cidr::Masked() const {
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

}  // namespace lumitrove::ip
