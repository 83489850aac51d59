#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"
#include "siterouting/policy.h"

namespace lumitrove::engine {

// What the tunnel manager hands the packet engine for one connect. Never written to a file.
struct Config {
  int version = 0;                        // must be 1
  int mtu = 0;                            // 576..9000; at least 1280 with an IPv6 tunnel address
  std::vector<std::string> addresses;     // 1..16 addresses, each optionally with a prefix length
  std::vector<std::string> tunnel_dns;    // 1..16 plain addresses inside the tunnel
  std::vector<std::string> physical_dns;  // 0..16; at least one when there are direct rules
  bool russian_domains = false;
  std::vector<std::string> domains;  // at most 256
  std::string mapping_path;          // absolute path of the mapping journal
  bool require_existing_mapping = false;

  // The Russian zones or at least one listed domain go directly.
  bool HasDirectRules() const { return russian_domains || !domains.empty(); }
};

// A Config that passed validation, in the forms the engine uses. Every address list is free of
// unspecified, multicast and synthetic addresses, and IPv4-mapped addresses are plain IPv4.
struct ValidatedConfig {
  siterouting::Policy policy;
  std::vector<ip::IpAddress> addresses;  // prefix lengths dropped
  std::vector<ip::IpAddress> tunnel_dns;
  std::vector<ip::IpAddress> physical_dns;  // link-local servers keep their zone
  int mtu = 0;
  bool disable_ipv6 = false;      // MTU below 1280
  bool tunnel_ipv4_only = false;  // no tunnel address is IPv6
  std::string mapping_path;
  bool require_existing_mapping = false;
};

// Checks the configuration in this order and stops at the first failure: the policy's own
// errors, "missing tunnel address", "IPv6 requires MTU 1280", "missing tunnel DNS",
// "too many DNS servers", "invalid physical DNS", "physical DNS unavailable",
// "invalid routing configuration", "existing mapping unavailable". Opening the mapping is left
// to the engine; nothing is created or changed here.
base::Result<ValidatedConfig> ValidateConfig(const Config& config);

}  // namespace lumitrove::engine
