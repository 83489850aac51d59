/*
 * Sets up both namespaces with shell commands in the constructor, so a finished rig already has
 * its addresses and routes. Record repeats those same addresses as constants and has to change
 * together with them. StartDns can be called once per server address, and each dnsmasq process is
 * kept in the rig.
 */
#include "net/testing/physical_rig.h"

#include "net/testing/dnsmasq.h"

#include <chrono>
#include <thread>

namespace lumitrove::net::testing {

PhysicalRig::PhysicalRig() : client_("ncli"), server_("nsrv"), uplink_(rigs::UniqueName("up")) {
  const std::string peer = rigs::UniqueName("sv");
  const std::string decoy = rigs::UniqueName("dc");
  rigs::Link(client_, uplink_, server_, peer);
  // Addresses come before routes, because the kernel refuses a gateway that no on-link prefix
  // covers. Metric 100 beats 600, so unbound traffic goes into the decoy. With nodad the IPv6
  // addresses are usable at once, without waiting for duplicate address detection.
  client_.MustRunShell(
      "ip addr add 10.77.0.1/24 dev " + uplink_ + " && ip addr add fd00:77::1/64 dev " + uplink_ +
      " nodad && ip tuntap add dev " + decoy + " mode tun && ip link set " + decoy +
      " up && ip route add default dev " + decoy + " metric 100 && ip -6 route add default dev " +
      decoy + " metric 100 && ip route add default via 10.77.0.2 dev " + uplink_ +
      " metric 600 && ip -6 route add default via fd00:77::2 dev " + uplink_ + " metric 600");
  server_.MustRunShell("ip addr add 10.77.0.2/24 dev " + peer +
                       " && ip addr add fd00:77::2/64 dev " + peer +
                       " nodad && sysctl -qw net.ipv6.conf.all.forwarding=0");
}

Physical PhysicalRig::Record(std::vector<std::string> dns) const {
  Physical p;
  p.name = uplink_;
  p.gateway4 = "10.77.0.2";
  p.gateway6 = "fd00:77::2";
  p.source_ipv4 = "10.77.0.1";
  p.dns = std::move(dns);
  p.has_v4 = true;
  p.has_v6 = true;
  p.transport = "ethernet";
  return p;
}

void PhysicalRig::AddServerAddress(const std::string& address) {
  const bool v6 = address.find(':') != std::string::npos;
  server_.MustRunShell("ip addr add " + address + (v6 ? "/128 dev lo nodad" : "/32 dev lo"));
}

void PhysicalRig::StartDns(const std::string& address, const std::vector<std::string>& options) {
  const bool v6 = address.find(':') != std::string::npos;
  AddServerAddress(address);
  std::vector<std::string> argv = DnsmasqCommand(address, 53, options);
  argv.push_back("--user=root");
  dns_.push_back(server_.Spawn(argv));
  // Bounded generously: a loaded machine can take seconds to start it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (server_.RunShell("ss -lnu | grep -qF '" + (v6 ? "[" + address + "]" : address) + ":53'")
            .ok()) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "dnsmasq on " << address << " did not start: " << dns_.back().Output();
}

}  // namespace lumitrove::net::testing
