/*
 * Builds a two-namespace WireGuard test bed by running the ip, wg and tcpdump tools. The
 * constructor lays the veth link that carries the encrypted traffic; a Start call then brings up
 * one tunnel interface with a fresh key pair, and Connect makes two such sides peers of each
 * other. Connect needs both sides started, since it uses their interface names and public keys. A
 * capture brackets the traffic of interest: StartCapture before it, StopCapture after it to turn
 * the pcap file into datagrams.
 */
#include "dataplane/awg/testing/rig_support.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "ip/headers.h"

namespace lumitrove::awg::testing {
namespace {

// Tool output ends in a newline, which would break a key pasted into a shell command line.
std::string Trim(std::string_view s) { return std::string(base::TrimAscii(s, " \n")); }

}  // namespace

TunnelRig::TunnelRig() {
  client_veth_ = rigs::UniqueName("awgv");
  const std::string& client_veth = client_veth_;
  server_veth_ = rigs::UniqueName("awgv");
  rigs::Link(client_ns_, client_veth, server_ns_, server_veth_);
  client_ns_.MustRunShell("ip addr add 192.168.77.1/24 dev " + client_veth);
  server_ns_.MustRunShell("ip addr add 192.168.77.2/24 dev " + server_veth_);
}

// wg takes a private key as a file path, not as an argument. The counter gives each key its own
// file: key0, key1 and so on.
std::string TunnelRig::KeyFile(const std::string& key) {
  std::string path = temp_.File("key" + std::to_string(files_++));
  std::ofstream(path) << key << "\n";
  return path;
}

TunnelSide TunnelRig::StartOurs(const rigs::Netns& ns, const std::string& address,
                                std::vector<std::string> runner_options) {
  TunnelSide side;
  side.interface = rigs::UniqueName("awgt");
  side.private_key = Trim(rigs::MustRunShell("wg genkey"));
  side.public_key = Trim(rigs::MustRunShell("echo " + side.private_key + " | wg pubkey"));
  side.tunnel_address = address;
  std::vector<std::string> argv = {LUMITROVE_AWG_RUNNER, side.interface};
  argv.insert(argv.end(), runner_options.begin(), runner_options.end());
  // The daemon comes first because it creates the interface that the wg and ip commands after it
  // refer to.
  side.process = rigs::StartTunnelDaemon(ns, argv, side.interface);
  Wg(ns, "set " + side.interface + " private-key " + KeyFile(side.private_key));
  AddressUp(ns, side);
  return side;
}

TunnelSide TunnelRig::StartWireguardGo(const rigs::Netns& ns, const std::string& address) {
  TunnelSide side;
  side.interface = rigs::UniqueName("awgw");
  side.private_key = Trim(rigs::MustRunShell("wg genkey"));
  side.public_key = Trim(rigs::MustRunShell("echo " + side.private_key + " | wg pubkey"));
  side.tunnel_address = address;
  side.process = rigs::StartWireguardGo(ns, side.interface);
  Wg(ns, "set " + side.interface + " private-key " + KeyFile(side.private_key));
  AddressUp(ns, side);
  return side;
}

void TunnelRig::AddressUp(const rigs::Netns& ns, const TunnelSide& side) {
  ns.MustRunShell("ip addr add " + side.tunnel_address + "/24 dev " + side.interface +
                  " && ip link set " + side.interface + " up");
}

std::string TunnelRig::Wg(const rigs::Netns& ns, const std::string& args) {
  return ns.MustRunShell("wg " + args);
}

void TunnelRig::Connect(const TunnelSide& client, const TunnelSide& server,
                        const std::string& client_extra, const std::string& server_extra) {
  Wg(server_ns_, "set " + server.interface + " listen-port 51820 peer " + client.public_key +
                     " allowed-ips " + client.tunnel_address + "/32 " + server_extra);
  Wg(client_ns_, "set " + client.interface + " peer " + server.public_key +
                     " allowed-ips 10.0.0.0/8 endpoint " + server_underlay() + ":51820 " +
                     client_extra);
}

// Reads just the first peer's line, so it suits an interface with a single peer.
std::vector<std::string> TunnelRig::PeerDump(const rigs::Netns& ns, const std::string& interface) {
  std::istringstream lines(Wg(ns, "show " + interface + " dump"));
  std::string line;
  std::getline(lines, line);  // the interface line
  std::getline(lines, line);
  std::vector<std::string> fields;
  std::istringstream cols(line);
  for (std::string f; std::getline(cols, f, '\t');) fields.push_back(Trim(f));
  return fields;
}

void TunnelRig::StartCapture() {
  // Segmentation offload would show a run of datagrams as one large packet on the veth: make
  // the kernel segment before the capture point so it sees each datagram.
  client_ns_.MustRunShell("ip link set dev " + client_veth_ + " gso_max_segs 1");
  server_ns_.MustRunShell("ip link set dev " + server_veth_ + " gso_max_segs 1");
  capture_path_ = temp_.File("capture.pcap");
  // -U writes each packet out as it arrives, and -s 0 keeps packets whole so that payloads can be
  // compared in full.
  capture_ = server_ns_.Spawn(
      {"tcpdump", "-U", "-n", "-s", "0", "-i", server_veth_, "-w", capture_path_, "udp"});
  // Traffic sent before tcpdump listens would be missed. The wait ends after about 3 seconds (100
  // times 30 ms) even if the message has not appeared.
  for (int i = 0; i < 100 && capture_.Output().find("listening on") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

std::vector<CapturedDatagram> TunnelRig::StopCapture() {
  // Gives datagrams still under way time to reach the capture; SIGINT then lets tcpdump finish its
  // file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  capture_.Stop(SIGINT);
  std::ifstream in(capture_path_, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<CapturedDatagram> out;
  // Classic pcap, little-endian, Ethernet frames: 24-byte file header, 16 per record.
  size_t at = 24;
  while (at + 16 <= file.size()) {
    uint32_t captured = file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 |
                        static_cast<uint32_t>(file[at + 11]) << 24;
    const uint8_t* frame = file.data() + at + 16;
    // Moves on before any check, so each continue below lands on the next record. A first record
    // of 190 captured bytes takes at from 24 to 230.
    at += 16 + captured;
    // Drops a record cut off at the end of the file, and frames too short for Ethernet, IPv4 and
    // UDP headers (42 bytes).
    if (at > file.size() || captured < 14 + 20 + 8) continue;
    if (ip::Load16(frame + 12) != 0x0800) continue;
    const uint8_t* header = frame + 14;
    size_t ihl = ip::Ipv4HeaderLength(header);
    size_t total = ip::Ipv4TotalLength(header);
    if (header[9] != 17 || total > captured - 14) continue;
    const uint8_t* udp = header + ihl;
    CapturedDatagram d;
    d.source_port = ip::Load16(udp);
    d.destination_port = ip::Load16(udp + 2);
    // The end comes from the IP length, not the captured length, which leaves out any Ethernet
    // padding. With 190 bytes captured and an IP length of 176, the payload is 176 - 20 - 8 = 148
    // bytes.
    d.payload.assign(udp + 8, header + total);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace lumitrove::awg::testing
