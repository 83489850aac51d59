#pragma once

// The command line of a dnsmasq that serves only what a test or benchmark tells it: in the
// foreground, with no resolv.conf, hosts file, configuration file or pid file, bound to one
// address and port. Header-only, so that benchmarks use it without the testing library.

#include <string>
#include <vector>

namespace lumitrove::net::testing {

inline std::vector<std::string> DnsmasqCommand(const std::string& listen_address, int port,
                                               const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"dnsmasq",
                                   "--keep-in-foreground",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--conf-file=/dev/null",
                                   "--pid-file=",
                                   "--bind-interfaces",
                                   "--listen-address=" + listen_address,
                                   "--port=" + std::to_string(port)};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace lumitrove::net::testing
