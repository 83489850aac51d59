#pragma once

// Two namespaces joined by a veth pair, with tunnel endpoints in each: our runner or
// Debian's wireguard-go, configured through the standard `wg` tool.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/rigs/rig.h"

namespace lumitrove::awg::testing {

struct TunnelSide {
  std::string interface;
  std::string private_key;  // base64, as `wg` takes it
  std::string public_key;
  std::string tunnel_address;  // 10.x.0.n
  rigs::Process process;
};

// One captured UDP datagram between the two namespaces.
struct CapturedDatagram {
  uint16_t source_port;
  uint16_t destination_port;
  std::vector<uint8_t> payload;
};

class TunnelRig {
 public:
  TunnelRig();

  const rigs::Netns& client_ns() const { return client_ns_; }
  const rigs::Netns& server_ns() const { return server_ns_; }
  std::string server_underlay() const { return "192.168.77.2"; }

  // Starts a tunnel interface inside ns: our runner (with extra options) or wireguard-go.
  TunnelSide StartOurs(const rigs::Netns& ns, const std::string& address,
                       std::vector<std::string> runner_options = {});
  TunnelSide StartWireguardGo(const rigs::Netns& ns, const std::string& address);
  // Runs `wg <args>` in ns, returning its output (a failure is a test failure).
  std::string Wg(const rigs::Netns& ns, const std::string& args);
  // Server listens on 51820 and allows the client's address; client points at the server.
  void Connect(const TunnelSide& client, const TunnelSide& server,
               const std::string& client_extra = "", const std::string& server_extra = "");
  // `wg show IF dump`'s peer line, split: public key, psk, endpoint, allowed ips,
  // latest handshake, rx, tx, keepalive.
  std::vector<std::string> PeerDump(const rigs::Netns& ns, const std::string& interface);

  // Starts tcpdump on the server's veth end; Stop() returns the datagrams seen.
  void StartCapture();
  std::vector<CapturedDatagram> StopCapture();

  rigs::TempDir& temp() { return temp_; }

 private:
  std::string KeyFile(const std::string& key);
  void AddressUp(const rigs::Netns& ns, const TunnelSide& side);

  rigs::TempDir temp_;
  rigs::Netns client_ns_{"awgc"};
  rigs::Netns server_ns_{"awgs"};
  std::string client_veth_;
  std::string server_veth_;
  std::string capture_path_;
  rigs::Process capture_;
  int files_ = 0;
};

}  // namespace lumitrove::awg::testing
