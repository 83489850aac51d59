#pragma once

// The stub resolver's own DNS messages: address queries it builds and the answers it reads.

#include <string>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"
#include "net/dns_exchange.h"

namespace lumitrove::net {

// A recursive query for the A (or, with ipv6, AAAA) records of an absolute name, with a fresh
// random ID and an EDNS0 payload size of 1232 bytes.
base::Result<DnsMessage> BuildAddressQuery(const std::string& fqdn, bool ipv6);

struct AddressAnswer {
  enum class Outcome {
    kAnswered,    // NOERROR, with the records found (maybe none)
    kNoSuchName,  // NXDOMAIN
    kFailed,      // any other answer; failure says why
  };
  Outcome outcome = Outcome::kFailed;
  std::vector<ip::IpAddress> addresses;  // the answer section's A (or AAAA) records of class IN
  std::string failure;
};

// Reads an answer to an address query; outside input, so every malformed message is kFailed.
AddressAnswer ReadAddressAnswer(const DnsMessage& message, bool ipv6);

}  // namespace lumitrove::net
