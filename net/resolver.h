#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "ip/ip_address.h"
#include "net/dialer.h"
#include "net/dns_exchange.h"

namespace lumitrove::net {

// The platform resolver's usual settings: the search list, ndots, the per-query time-out and
// the number of attempts, and the hosts file consulted before any query.
struct ResolverConfig {
  std::vector<std::string> search;
  int ndots = 1;
  std::chrono::milliseconds timeout{5000};
  int attempts = 2;
  std::string hosts_path = "/etc/hosts";
};

// The settings of a resolv.conf ("search", "domain", "options ndots:n timeout:n attempts:n");
// the defaults where the file or a setting is missing.
ResolverConfig LoadResolverConfig(const std::string& resolv_conf_path = "/etc/resolv.conf");
// The same reading of a resolv.conf's content.
ResolverConfig ParseResolverConfig(std::string_view text);

// A stub resolver that builds and parses its own DNS messages and opens every query connection
// through the dial function it is given. A lookup asks for A and then AAAA and fails when either
// query fails, rather than returning one family's answers alone. Copies share nothing but the
// dial function; it may be used from many threads at once.
class StubResolver {
 public:
  // servers: how many different servers dial reaches, so that a failed query is tried on each of
  // them in every attempt. With no servers every lookup of a name fails with unavailable_error.
  StubResolver(DnsDial dial, std::size_t servers, ResolverConfig config,
               std::string unavailable_error = "no DNS servers");

  // The host's addresses, IPv4 first: an IP literal as itself, a name from the hosts file, else
  // from DNS along the search list.
  base::Result<std::vector<ip::IpAddress>> LookupHost(const base::Context& ctx,
                                                      std::string_view host) const;

 private:
  DnsDial dial_;
  std::size_t servers_;
  ResolverConfig config_;
  std::string unavailable_error_;
};

// A dial that sends each connection to one of the servers (IP address texts; other entries are
// passed over) on port 53: each call starts at the server after the one the previous call started
// at, tries each once in list order, wrapping around, and returns the first connection made, or
// the last dial error. Copies share the rotation.
DnsDial RotatingServerDial(std::vector<std::string> servers, DialOptions options);

}  // namespace lumitrove::net
