#pragma once

// Test-only: Debian's wireguard-go as the tunnel server inside a rig namespace, listening on port
// 51820 with one client peer. Shared by the engine and manager rigs.

#include <fstream>
#include <string>
#include <vector>

#include "tests/rigs/rig.h"

namespace lumitrove::tunnel::testing {

class WireguardServer {
 public:
  // client_ips: the peer's allowed IPs, comma-separated; own: the server interface's addresses.
  WireguardServer(const rigs::Netns& ns, const rigs::TempDir& dir, const std::string& client_ips,
                  const std::vector<std::string>& own)
      : ns_(ns), name_(rigs::UniqueName("ewg")) {
    const std::string server_key = ns.MustRunShell("wg genkey | tr -d '\\n'");
    const std::string client_key = ns.MustRunShell("wg genkey | tr -d '\\n'");
    const std::string server_pub =
        ns.MustRunShell("echo " + server_key + " | wg pubkey | tr -d '\\n'");
    const std::string client_pub =
        ns.MustRunShell("echo " + client_key + " | wg pubkey | tr -d '\\n'");
    std::ofstream(dir.File("server.key")) << server_key << "\n";
    process_ = rigs::StartWireguardGo(ns, name_);
    std::string addresses;
    for (const std::string& a : own) {
      addresses += a.find(':') == std::string::npos
                       ? " && ip addr add " + a + " dev " + name_
                       : " && ip -6 addr add " + a + " dev " + name_ + " nodad";
    }
    ns.MustRunShell("wg set " + name_ + " private-key " + dir.File("server.key") +
                        " listen-port 51820 peer " + client_pub + " allowed-ips " + client_ips +
                        addresses + " && ip link set " + name_ + " up",
                    60);
    client_private_hex_ = Hex(client_key);
    server_public_hex_ = Hex(server_pub);
  }

  const std::string& name() const { return name_; }
  // The keys as the tunnel device's settings text takes them.
  const std::string& client_private_hex() const { return client_private_hex_; }
  const std::string& server_public_hex() const { return server_public_hex_; }
  // Where the server last heard the client from ("address:port"), or "(none)".
  std::string ClientEndpoint() const {
    return ns_.MustRunShell("wg show " + name_ + " endpoints | awk '{print $2}' | tr -d '\\n'");
  }

 private:
  std::string Hex(const std::string& base64) const {
    return ns_.MustRunShell("echo " + base64 + " | base64 -d | od -An -tx1 | tr -d ' \\n'");
  }

  const rigs::Netns& ns_;
  std::string name_;
  std::string client_private_hex_, server_public_hex_;
  rigs::Process process_;
};

}  // namespace lumitrove::tunnel::testing
