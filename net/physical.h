#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumitrove::net {

class HttpClient;
class StubResolver;

// The machine's physical network as discovery found it. Fixed once discovered; safe to share.
struct Physical {
  std::string name;  // interface name
  int index = 0;     // interface index
  std::string gateway4;
  std::string gateway6;
  std::string source_ipv4;
  std::vector<std::string> dns;  // canonical texts, in resolver-file order, each once
  std::string transport;         // "wifi", "mobile", "ethernet" or "other"
  std::string identity;          // "linux-" + 24 lowercase hex digits
  bool has_v4 = false;           // an IPv4 default route was chosen
  bool has_v6 = false;           // an IPv6 default route through the same interface was chosen

  bool HasIPv4() const { return !gateway4.empty() || has_v4; }
  bool HasIPv6() const { return !gateway6.empty() || has_v6; }

  // Binds a freshly made socket to the physical interface, after checking that the record has
  // the address family that network ("tcp4", "udp6", "ip", ...) asks for. Runs on every socket of
  // the bound dialers before it connects or binds.
  base::Status Control(std::string_view network, int fd) const;

  // A stub resolver that asks only this record's DNS servers, over sockets bound by Control.
  StubResolver Resolver() const;

  // An HTTPS client whose connections leave through this interface and whose names are resolved
  // by Resolver(); "physical DNS unavailable" without DNS servers.
  base::Result<std::unique_ptr<HttpClient>> NewBoundHttpClient(
      std::chrono::milliseconds timeout) const;

  friend bool operator==(const Physical&, const Physical&) = default;
};

}  // namespace lumitrove::net
