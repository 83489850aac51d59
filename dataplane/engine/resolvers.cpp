/*
 * Builds DNS resolvers that spread their connections over a server list, and turns a domain into
 * the addresses a flow can be dialled at. A resolver from the first function can be passed to the
 * second; its rotation between servers lives in state its dial function holds.
 */
#include "dataplane/engine/resolvers.h"

#include "net/synthetic.h"

namespace lumitrove::engine {

net::StubResolver ResolverWith(std::vector<ip::IpAddress> servers, SocketDial dial) {
  // Read before the capture below moves the list away.
  const size_t count = servers.size();
  // Shared, so that copies of the dial function advance one count.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  net::DnsDial dns_dial = [servers = std::move(servers), dial = std::move(dial), counter](
                              const base::Context& ctx,
                              std::string_view network) -> base::Result<base::UniqueFd> {
    if (servers.empty()) return base::Error("DNS server unavailable");
    const std::string_view kind = network.find("tcp") != std::string_view::npos ? "tcp" : "udp";
    // The check above rules out a division by zero. With three servers and a count of 4, first is
    // 1 and the order is 1, 2, 0.
    const size_t first = static_cast<size_t>(counter->fetch_add(1) % servers.size());
    base::Error last("DNS server unavailable");
    for (size_t i = 0; i < servers.size(); ++i) {
      auto fd = dial(ctx, kind, servers[(first + i) % servers.size()], 53);
      if (fd.ok()) return fd;
      last = std::move(fd).error();
    }
    return last;
  };
  net::ResolverConfig config;
  config.hosts_path.clear();  // only the given servers answer
  return net::StubResolver(std::move(dns_dial), count, config, "DNS server unavailable");
}

base::Result<std::vector<Destination>> ResolveDestination(const base::Context& ctx,
                                                          const net::StubResolver& resolver,
                                                          std::string_view domain,
                                                          std::uint16_t port) {
  auto addresses = resolver.LookupHost(ctx, domain);
  if (!addresses.ok()) return addresses.error();
  std::vector<Destination> usable;
  for (const ip::IpAddress& found : *addresses) {
    // Unmapped before the checks, so they judge an IPv4-mapped address by its IPv4 form.
    const ip::IpAddress address = found.Unmap();
    if (net::IsFake(address) || address.IsUnspecified() || address.IsMulticast()) continue;
    usable.emplace_back(address, port);
  }
  if (usable.empty()) return base::Error("no usable destination");
  return usable;
}

}  // namespace lumitrove::engine
