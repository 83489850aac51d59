#pragma once

// Test-only: a client namespace whose physical uplink leads to a server namespace, while its
// lower-metric default route points at a decoy TUN link that nobody reads, as it does while a
// tunnel is up. Only a socket bound to the uplink reaches the server side.
//
//   client: uplink 10.77.0.1/24, fd00:77::1/64; default via decoy metric 100,
//           default via 10.77.0.2 / fd00:77::2 dev uplink metric 600
//   server: 10.77.0.2/24, fd00:77::2/64; services on 10.88.0.x and fd00:88::x (loopback)

#include <string>
#include <vector>

#include "net/physical.h"
#include "tests/rigs/rig.h"

namespace lumitrove::net::testing {

class PhysicalRig {
 public:
  PhysicalRig();

  const rigs::Netns& client() const { return client_; }
  const rigs::Netns& server() const { return server_; }
  const std::string& uplink() const { return uplink_; }

  // The record discovery would give inside the client, with these DNS servers.
  Physical Record(std::vector<std::string> dns) const;

  // Puts address (IPv4 or IPv6) on the server namespace's loopback, where its services listen.
  void AddServerAddress(const std::string& address);

  // Starts dnsmasq on address:53 in the server namespace with the extra options
  // (such as "--host-record=name,10.1.0.1") and waits until it answers.
  void StartDns(const std::string& address, const std::vector<std::string>& options);

 private:
  rigs::Netns client_;
  rigs::Netns server_;
  std::string uplink_;
  std::vector<rigs::Process> dns_;
};

}  // namespace lumitrove::net::testing
