// Test-only: prints what discovery finds in the network namespace the program runs in, so rigs
// can run it inside their namespaces (where /proc/net and /sys/class/net are those of the
// namespace). Usage: discovery_probe ROOT EXCLUDED
#include <cstdio>
#include <string>

#include "net/discovery.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: discovery_probe ROOT EXCLUDED\n");
    return 2;
  }
  lumitrove::net::DiscoverySources sources;
  sources.root = argv[1];
  auto p = lumitrove::net::Discover(argv[2], sources);
  if (!p.ok()) {
    std::printf("error=%s\n", p.error().text().c_str());
    return 0;
  }
  std::string dns;
  for (const std::string& server : p->dns) dns += (dns.empty() ? "" : ",") + server;
  std::printf(
      "Name=%s\nIndex=%d\nGateway4=%s\nGateway6=%s\nSourceIPv4=%s\nDNS=%s\nTransport=%s\n"
      "Identity=%s\nHasIPv4=%d\nHasIPv6=%d\n",
      p->name.c_str(), p->index, p->gateway4.c_str(), p->gateway6.c_str(), p->source_ipv4.c_str(),
      dns.c_str(), p->transport.c_str(), p->identity.c_str(), p->HasIPv4(), p->HasIPv6());
  return 0;
}
