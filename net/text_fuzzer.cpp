// Address texts and routing-table lines: whatever the bytes, parsing never crashes, and an address
// that parses prints to a text that parses back to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ip/ip_address.h"
#include "net/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto address = lumitrove::ip::IpAddress::Parse(text)) {
    auto again = lumitrove::ip::IpAddress::Parse(address->ToString());
    if (!again || !(*again == *address)) std::abort();
  }
  (void)lumitrove::net::ParseIPv4RouteLine(text);
  (void)lumitrove::net::ParseIPv6RouteLine(text);
  return 0;
}
