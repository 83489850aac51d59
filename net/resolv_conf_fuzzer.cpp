// Whatever a resolver file holds: its servers are usable addresses in their canonical text, each
// once, and its settings stay within the limits the resolver relies on.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ip/ip_address.h"
#include "net/resolv_conf.h"
#include "net/resolver.h"
#include "net/synthetic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumitrove;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> servers = net::ParseResolvConfText(text);
  for (auto it = servers.begin(); it != servers.end(); ++it) {
    auto address = ip::IpAddress::Parse(*it);
    if (!address || address->ToString() != *it || address->IsV4MappedV6()) std::abort();
    if (address->IsLoopback() || address->IsUnspecified() || address->IsMulticast() ||
        net::IsFake(*address)) {
      std::abort();
    }
    if (std::find(servers.begin(), it, *it) != it) std::abort();
  }
  const net::ResolverConfig config = net::ParseResolverConfig(text);
  if (config.ndots < 0 || config.ndots > 15) std::abort();
  if (config.timeout < std::chrono::seconds(1) || config.timeout > std::chrono::seconds(30)) {
    std::abort();
  }
  if (config.attempts < 1 || config.attempts > 5) std::abort();
  return 0;
}
