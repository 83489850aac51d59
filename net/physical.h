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
  std::string Name;  // interface name
  int Index = 0;     // interface index
  std::string Gateway4;
  std::string Gateway6;
  std::string SourceIPv4;
  std::vector<std::string> DNS;  // canonical texts, in resolver-file order, each once
  std::string Transport;         // "wifi", "mobile", "ethernet" or "other"
  std::string Identity;          // "linux-" + 24 lowercase hex digits
  bool hasV4 = false;            // an IPv4 default route was chosen
  bool hasV6 = false;            // an IPv6 default route through the same interface was chosen

  bool HasIPv4() const { return !Gateway4.empty() || hasV4; }
  bool HasIPv6() const { return !Gateway6.empty() || hasV6; }

  // Binds a freshly made socket to the physical interface, after checking that the record has
  // the address family that network ("tcp4", "udp6", "ip", ...) asks for. Runs on every socket of
  // the bound dialers before it connects or binds.
  base::Status Control(std::string_view network, int fd) const;

  // A stub resolver that asks only this record's DNS servers, over sockets bound by Control.
  StubResolver Resolver() const;

  // An HTTPS client whose connections leave through this interface and whose names are resolved
  // by Resolver(); "physical DNS unavailable" without DNS servers.
  base::Result<std::unique_ptr<HttpClient>> httpClient(std::chrono::milliseconds timeout) const;

  friend bool operator==(const Physical&, const Physical&) = default;
};

}  // namespace lumitrove::net
