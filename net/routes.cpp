#include "net/routes.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "ip/ip_address.h"
#include "net/file_text.h"

namespace lumitrove::net {
namespace {

// A whole field of digits in base 10 or 16 that fits 32 bits.
std::optional<std::uint32_t> ParseUnsigned32(std::string_view text, int base) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

constexpr std::uint32_t kRouteUp = 0x1;

// The kernel prints the gateway as the in-memory 32-bit word, so on every machine this code
// runs on the first octet is the least significant byte: 0101A8C0 is 192.168.1.1.
std::string IPv4Gateway(std::string_view field) {
  auto word = ParseUnsigned32(field, 16);
  if (!word || *word == 0) return {};
  std::uint32_t w = *word;
  return ip::IpAddress::V4({static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                            static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)})
      .ToString();
}

std::string IPv6Gateway(std::string_view field) {
  if (field.size() != 32) return {};
  const std::optional<std::string> raw = base::HexDecode(field);
  if (!raw) return {};
  ip::IpAddress::V6Bytes bytes;
  std::copy(raw->begin(), raw->end(), bytes.begin());
  ip::IpAddress gateway = ip::IpAddress::V6(bytes);
  if (gateway.IsUnspecified()) return {};
  return gateway.ToString();
}

}  // namespace

std::optional<RouteEntry> ParseIPv4RouteLine(std::string_view line) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
  std::vector<std::string_view> f = SplitFields(line);
  if (f.size() < 8 || f[0] == "Iface") return std::nullopt;
  if (f[1] != "00000000" || f[7] != "00000000") return std::nullopt;
  auto flags = ParseUnsigned32(f[3], 16);
  if (!flags || (*flags & kRouteUp) == 0) return std::nullopt;
  auto metric = ParseUnsigned32(f[6], 10);
  if (!metric) return std::nullopt;
  return RouteEntry{std::string(f[0]), IPv4Gateway(f[2]), *metric, false};
}

std::optional<RouteEntry> ParseIPv6RouteLine(std::string_view line) {
  // dest dest_len src src_len gateway metric refcnt use flags iface
  std::vector<std::string_view> f = SplitFields(line);
  if (f.size() < 10) return std::nullopt;
  if (f[0] != "00000000000000000000000000000000" || f[1] != "00") return std::nullopt;
  auto flags = ParseUnsigned32(f[8], 16);
  if (!flags || (*flags & kRouteUp) == 0) return std::nullopt;
  auto metric = ParseUnsigned32(f[5], 16);
  if (!metric) return std::nullopt;
  return RouteEntry{std::string(f[9]), IPv6Gateway(f[4]), *metric, true};
}

base::Result<std::vector<RouteEntry>> LoadRoutes(const std::string& root) {
  std::vector<RouteEntry> routes;
  ReadLinesOutcome v4 = ReadLines(root + "/proc/net/route", [&](std::string_view line) {
    if (auto route = ParseIPv4RouteLine(line)) routes.push_back(std::move(*route));
  });
  if (v4 != ReadLinesOutcome::kDone) return base::Error("physical routes unavailable");

  std::vector<RouteEntry> v6_routes;
  ReadLinesOutcome v6 = ReadLines(root + "/proc/net/ipv6_route", [&](std::string_view line) {
    if (auto route = ParseIPv6RouteLine(line)) v6_routes.push_back(std::move(*route));
  });
  if (v6 == ReadLinesOutcome::kDone) {
    routes.insert(routes.end(), v6_routes.begin(), v6_routes.end());
  }
  return routes;
}

}  // namespace lumitrove::net
