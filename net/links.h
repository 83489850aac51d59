#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"

namespace lumitrove::net {

// One network interface as the system lists it.
struct SystemInterface {
  std::string name;
  int index = 0;
  bool up = false;                       // administratively up
  std::vector<ip::IpAddress> addresses;  // in the system's order
};

// Lists the interfaces of the calling thread's network namespace, in the system's order.
using InterfaceLister = std::function<base::Result<std::vector<SystemInterface>>()>;
base::Result<std::vector<SystemInterface>> ListSystemInterfaces();

// One interface classified for choosing the physical network.
struct LinkInfo {
  std::string name;
  int index = 0;
  bool up = false;
  bool ethernet = false;
  bool wireless = false;
  bool mobile = false;
  bool tunnel = false;
  std::string source_ipv4;  // first non-loopback IPv4 address, dotted; empty when none
};

// The interfaces from the lister, classified by <root>/sys/class/net/<name>/type and
// .../wireless (root "" for the running system); "physical interfaces unavailable" when the
// lister fails.
base::Result<std::vector<LinkInfo>> LoadLinks(const std::string& root,
                                              const InterfaceLister& list_interfaces);

}  // namespace lumitrove::net
