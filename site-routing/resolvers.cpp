/*
 * Builds a stub resolver over a fixed list of DNS servers and turns a name lookup into
 * destinations that can be connected to. Dials rotate through the servers and fall over to the
 * next one on failure.
 */
#include "site-routing/resolvers.h"

#include "internal/network/synthetic.h"

namespace lumitrove::siterouting {

network::StubResolver resolverWith(std::vector<network::IpAddress> servers, SocketDial dial) {
  // Read before servers is moved into the closure.
  const size_t count = servers.size();
  // Held by shared_ptr because an atomic cannot be copied; copies of the closure then share one
  // rotation.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  network::DnsDial dns_dial = [servers = std::move(servers), dial = std::move(dial), counter](
                                  const base::Context& ctx,
                                  std::string_view net) -> base::Result<base::UniqueFd> {
    if (servers.empty()) return base::Error("DNS server unavailable");
    const std::string_view kind = net.find("tcp") != std::string_view::npos ? "tcp" : "udp";
    // With three servers and a counter of 4, first is 1, so the servers are tried in the order 1,
    // 2, 0. If all fail, the last error is returned.
    const size_t first = static_cast<size_t>(counter->fetch_add(1) % servers.size());
    base::Error last("DNS server unavailable");
    for (size_t i = 0; i < servers.size(); ++i) {
      auto fd = dial(ctx, kind, servers[(first + i) % servers.size()], 53);
      if (fd.ok()) return fd;
      last = std::move(fd).error();
    }
    return last;
  };
  network::ResolverConfig config;
  config.hosts_path.clear();  // only the given servers answer
  return network::StubResolver(std::move(dns_dial), count, config, "DNS server unavailable");
}

base::Result<std::vector<Destination>> resolveDestination(const base::Context& ctx,
                                                          const network::StubResolver& resolver,
                                                          std::string_view domain,
                                                          std::uint16_t port) {
  auto addresses = resolver.LookupHost(ctx, domain);
  if (!addresses.ok()) return addresses.error();
  std::vector<Destination> usable;
  for (const network::IpAddress& found : *addresses) {
    // Unmapped first, so an IPv4 address wrapped in IPv6 is tested, and later dialled, as IPv4.
    const network::IpAddress address = found.Unmap();
    if (network::IsFake(address) || address.IsUnspecified() || address.IsMulticast()) continue;
    usable.emplace_back(address, port);
  }
  if (usable.empty()) return base::Error("no usable destination");
  return usable;
}

}  // namespace lumitrove::siterouting
