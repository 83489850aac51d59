// Our device against Debian's wireguard-go and against itself, in two network namespaces.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>

#include "dataplane/awg/obfuscation.h"
#include "dataplane/awg/testing/rig_support.h"

namespace lumitrove::awg {
namespace {

using namespace std::chrono_literals;

// Waits until the peer of interface shows a handshake; returns the dump line.
std::vector<std::string> AwaitHandshake(testing::TunnelRig& rig, const rigs::Netns& ns,
                                        const std::string& interface) {
  std::vector<std::string> dump;
  for (int i = 0; i < 100; ++i) {
    dump = rig.PeerDump(ns, interface);
    if (dump.size() >= 8 && dump[4] != "0") break;
    std::this_thread::sleep_for(50ms);
  }
  return dump;
}

void ExpectTraffic(testing::TunnelRig& rig, const rigs::Netns& from, const rigs::Netns& to,
                   const std::string& to_address) {
  from.MustRunShell("ping -c 3 -i 0.2 -W 2 " + to_address);
  int port = 5201;
  for (const char* mode : {"", "-R", "-u -b 20M", "-u -b 20M -R"}) {
    // A fresh one-test server on its own port each time: a server that just finished a test
    // turns the next one away for a moment.
    std::string p = std::to_string(port++);
    rigs::Process server = to.Spawn({"iperf3", "-s", "-1", "-B", to_address, "-p", p});
    for (int i = 0; i < 200 && !to.RunShell("ss -ltn | grep -q ':" + p + " '").ok(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    auto r = from.RunShell("iperf3 -c " + to_address + " -p " + p + " -t 1 " + mode, 20);
    EXPECT_TRUE(r.ok()) << mode << "\n" << r.output;
  }
  (void)rig;
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override { LUMITROVE_REQUIRE_RIG(); }
};

// Asked to stop, the runner removes its configuration socket itself (the rig removes it only
// after a kill).
TEST_F(InteropTest, TheRunnerRemovesItsSocketWhenAskedToStop) {
  rigs::Netns ns("awgr");
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string interface = rigs::UniqueName("awgt");
    const std::string socket = rigs::ConfigurationSocket(interface);
    rigs::Process runner = ns.Spawn({LUMITROVE_AWG_RUNNER, interface});
    // The runner puts its socket in place only once it listens.
    EXPECT_TRUE(ns.RunShell("for i in $(seq 400); do [ -S " + socket +
                            " ] && exit 0; sleep 0.05; done; exit 1")
                    .ok())
        << runner.Output();
    const int status = runner.Stop(signal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal << runner.Output();
    EXPECT_NE(::access(socket.c_str(), F_OK), 0) << signal;
    runner.RemoveWhenGone(socket);
  }
}

TEST_F(InteropTest, OurClientWithWireguardGoServer) {
  testing::TunnelRig rig;
  testing::TunnelSide server = rig.StartWireguardGo(rig.server_ns(), "10.91.0.1");
  testing::TunnelSide client = rig.StartOurs(rig.client_ns(), "10.91.0.2");
  rig.Connect(client, server);
  // Turning keepalives on sends one at once: that starts the handshake by itself.
  rig.Wg(rig.client_ns(),
         "set " + client.interface + " peer " + server.public_key + " persistent-keepalive 25");
  auto dump = AwaitHandshake(rig, rig.server_ns(), server.interface);
  ASSERT_GE(dump.size(), 8u);
  EXPECT_NE(dump[4], "0");
  EXPECT_EQ(dump[5], std::to_string(148 + 32));  // initiation and the confirming keepalive
  EXPECT_EQ(dump[6], "92");
  auto ours = AwaitHandshake(rig, rig.client_ns(), client.interface);
  EXPECT_NE(ours[4], "0");
  EXPECT_EQ(ours[5], "92");
  EXPECT_EQ(ours[6], std::to_string(148 + 32));
  ExpectTraffic(rig, rig.client_ns(), rig.server_ns(), server.tunnel_address);
  ExpectTraffic(rig, rig.server_ns(), rig.client_ns(), client.tunnel_address);
}

TEST_F(InteropTest, OurServerWithWireguardGoClient) {
  testing::TunnelRig rig;
  testing::TunnelSide server = rig.StartOurs(rig.server_ns(), "10.92.0.1");
  testing::TunnelSide client = rig.StartWireguardGo(rig.client_ns(), "10.92.0.2");
  rig.Connect(client, server);
  ExpectTraffic(rig, rig.client_ns(), rig.server_ns(), server.tunnel_address);
  ExpectTraffic(rig, rig.server_ns(), rig.client_ns(), client.tunnel_address);
  // The server learnt its client's endpoint from the handshake.
  EXPECT_EQ(rig.PeerDump(rig.server_ns(), server.interface)[2].rfind("192.168.77.1:", 0), 0u);
}

TEST_F(InteropTest, RekeyKeepaliveAndServerRestart) {
  testing::TunnelRig rig;
  testing::TunnelSide server = rig.StartWireguardGo(rig.server_ns(), "10.93.0.1");
  testing::TunnelSide client =
      rig.StartOurs(rig.client_ns(), "10.93.0.2",
                    {"--rekey-after", "2", "--rekey-timeout", "1", "--keepalive-timeout", "1"});
  rig.Connect(client, server, "persistent-keepalive 1");
  auto first = AwaitHandshake(rig, rig.server_ns(), server.interface);
  ASSERT_NE(first[4], "0");

  // Rekey: traffic keeps flowing across a new handshake.
  auto r = rig.client_ns().RunShell("ping -c 16 -i 0.25 -W 1 " + server.tunnel_address, 30);
  EXPECT_NE(r.output.find(" 0% packet loss"), std::string::npos) << r.output;
  EXPECT_NE(rig.PeerDump(rig.server_ns(), server.interface)[4], first[4]);

  // Keepalive: the idle tunnel still carries 32-byte keepalives. How soon they come is the
  // timers' business; a loaded machine may delay them.
  const uint64_t rx = std::stoull(rig.PeerDump(rig.server_ns(), server.interface)[5]);
  uint64_t rx_now = rx;
  for (int i = 0; i < 300 && rx_now < rx + 2 * 32; ++i) {
    std::this_thread::sleep_for(50ms);
    rx_now = std::stoull(rig.PeerDump(rig.server_ns(), server.interface)[5]);
  }
  EXPECT_GE(rx_now, rx + 2 * 32);

  // Restart: the same server keys on a fresh process accept a newer handshake. The old
  // process's interface went with it, so the new one may take the name at once.
  server.process.Stop();
  rigs::Process restarted = rigs::StartWireguardGo(rig.server_ns(), server.interface);
  std::string key_file = rig.temp().File("server.key");
  rig.server_ns().MustRunShell("echo " + server.private_key + " > " + key_file);
  rig.Wg(rig.server_ns(), "set " + server.interface + " private-key " + key_file +
                              " listen-port 51820 peer " + client.public_key + " allowed-ips " +
                              client.tunnel_address + "/32");
  rig.server_ns().MustRunShell("ip addr add " + server.tunnel_address + "/24 dev " +
                               server.interface + " && ip link set " + server.interface + " up");
  bool back = false;
  for (int i = 0; i < 20 && !back; ++i) {
    back = rig.client_ns().RunShell("ping -c 1 -W 1 " + server.tunnel_address, 5).ok();
  }
  EXPECT_TRUE(back);
}

// showconf with its peer sections and allowed-IP lists sorted: neither order is defined.
std::string Normalized(const std::string& conf) {
  std::vector<std::vector<std::string>> sections;
  std::istringstream lines(conf);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] == '[') sections.emplace_back();
    if (sections.empty()) continue;
    if (line.rfind("AllowedIPs = ", 0) == 0) {
      std::vector<std::string> items;
      std::istringstream list(line.substr(13));
      for (std::string item; std::getline(list, item, ',');) {
        items.push_back(item.substr(item.find_first_not_of(' ')));
      }
      std::sort(items.begin(), items.end());
      line = "AllowedIPs =";
      for (const auto& item : items) line += " " + item;
    }
    sections.back().push_back(line);
  }
  if (sections.size() > 1) std::sort(sections.begin() + 1, sections.end());
  std::string out;
  for (const auto& section : sections) {
    for (const auto& line : section) out += line + "\n";
    out += "\n";
  }
  return out;
}

TEST_F(InteropTest, WgToolSeesTheSameAsOnWireguardGo) {
  testing::TunnelRig rig;
  testing::TunnelSide ours = rig.StartOurs(rig.client_ns(), "10.94.0.1");
  testing::TunnelSide theirs = rig.StartWireguardGo(rig.server_ns(), "10.94.0.1");
  std::string key_file = rig.temp().File("shared.key");
  std::string psk_file = rig.temp().File("psk");
  rigs::MustRunShell("echo " + ours.private_key + " > " + key_file + " && wg genpsk > " + psk_file);
  std::string peer_a = rigs::MustRunShell("wg genkey | wg pubkey");
  std::string peer_b = rigs::MustRunShell("wg genkey | wg pubkey");
  peer_a.pop_back();
  peer_b.pop_back();
  const std::string steps[] = {
      "private-key " + key_file + " listen-port 41000 fwmark 0x42 peer " + peer_a +
          " preshared-key " + psk_file +
          " endpoint 192.168.77.9:1234 persistent-keepalive 15 allowed-ips "
          "10.1.0.0/16,fd00::/64,10.2.3.4/32 peer " +
          peer_b + " endpoint [fd00::9]:5555 allowed-ips 0.0.0.0/0",
      "peer " + peer_a + " allowed-ips 192.168.0.0/24 persistent-keepalive 0",
      "peer " + peer_b + " remove",
  };
  for (const std::string& step : steps) {
    rig.Wg(rig.client_ns(), "set " + ours.interface + " " + step);
    rig.Wg(rig.server_ns(), "set " + theirs.interface + " " + step);
    EXPECT_EQ(Normalized(rig.Wg(rig.client_ns(), "showconf " + ours.interface)),
              Normalized(rig.Wg(rig.server_ns(), "showconf " + theirs.interface)))
        << step;
  }
}

// Datagrams from the client to the server's port, in capture order.
std::vector<testing::CapturedDatagram> ToServer(const std::vector<testing::CapturedDatagram>& all) {
  std::vector<testing::CapturedDatagram> out;
  for (const auto& d : all) {
    if (d.destination_port == 51820) out.push_back(d);
  }
  return out;
}

TEST_F(InteropTest, JunkAndSignaturesPassWireguardGo) {
  testing::TunnelRig rig;
  testing::TunnelSide server = rig.StartWireguardGo(rig.server_ns(), "10.95.0.1");
  testing::TunnelSide client = rig.StartOurs(rig.client_ns(), "10.95.0.2");
  // wg knows no obfuscation keys: they go straight to our configuration socket.
  rig.client_ns().MustRunShell(
      "printf 'set=1\\njc=5\\njmin=40\\njmax=1200\\nh1=1\\nh2=2\\nh3=3\\nh4=4\\n"
      "i1=<b 0xc0ffee><t>\\ni3=<rc 20><rd 5>\\n\\n' | "
      "python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); "
      "s.connect('/var/run/wireguard/" +
      client.interface +
      ".sock'); s.sendall(sys.stdin.buffer.read()); print(s.recv(100).decode())\" | "
      "grep -q errno=0");
  rig.StartCapture();
  rig.Connect(client, server);
  rig.client_ns().MustRunShell("ping -c 2 -W 2 " + server.tunnel_address);
  auto wire = ToServer(rig.StopCapture());
  ASSERT_GE(wire.size(), 2u + 5 + 1);
  EXPECT_EQ(wire[0].payload.size(), 7u);
  EXPECT_EQ(std::vector<uint8_t>(wire[0].payload.begin(), wire[0].payload.begin() + 3),
            (std::vector<uint8_t>{0xc0, 0xff, 0xee}));
  EXPECT_EQ(wire[1].payload.size(), 25u);
  for (int k = 2; k < 7; ++k) {
    EXPECT_GE(wire[k].payload.size(), 40u);
    EXPECT_LE(wire[k].payload.size(), 1200u);
  }
  EXPECT_EQ(wire[7].payload.size(), 148u);
  EXPECT_EQ(ReadLe32(wire[7].payload.data()), 1u);
}

TEST_F(InteropTest, FullObfuscationAgainstItselfOnTheWire) {
  testing::TunnelRig rig;
  // The MTU leaves room for the transport prefix, so nothing is fragmented on the veth.
  testing::TunnelSide server = rig.StartOurs(rig.server_ns(), "10.96.0.1", {"--mtu", "1380"});
  testing::TunnelSide client = rig.StartOurs(rig.client_ns(), "10.96.0.2", {"--mtu", "1380"});
  const std::string params =
      "jc=4\\njmin=64\\njmax=256\\ns1=17\\ns2=33\\ns3=5\\ns4=24\\nh1=1000-1999\\n"
      "h2=2000-2999\\nh3=3000-3999\\nh4=100000-4000000000\\ni2=<r 60>\\n";
  for (const testing::TunnelSide* side : {&server, &client}) {
    const rigs::Netns& ns = side == &server ? rig.server_ns() : rig.client_ns();
    ns.MustRunShell("printf 'set=1\\n" + params +
                    "\\n' | python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); "
                    "s.connect('/var/run/wireguard/" +
                    side->interface +
                    ".sock'); s.sendall(sys.stdin.buffer.read()); "
                    "print(s.recv(100).decode())\" | grep -q errno=0");
  }
  rig.StartCapture();
  rig.Connect(client, server);
  ExpectTraffic(rig, rig.client_ns(), rig.server_ns(), server.tunnel_address);
  auto all = rig.StopCapture();
  ASSERT_GE(all.size(), 10u);
  // Signature, junk, then the padded initiation; afterwards only padded responses and
  // transport messages with headers from their ranges.
  auto wire = ToServer(all);
  EXPECT_EQ(wire[0].payload.size(), 60u);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_GE(wire[k].payload.size(), 64u);
    EXPECT_LE(wire[k].payload.size(), 256u);
  }
  ASSERT_EQ(wire[5].payload.size(), 17u + 148);
  uint32_t h1 = ReadLe32(wire[5].payload.data() + 17);
  EXPECT_TRUE(h1 >= 1000 && h1 <= 1999) << h1;
  size_t transport = 0;
  int initiation_group_left = 0;
  for (const auto& d : all) {
    const auto& p = d.payload;
    if (d.source_port == 51820 && p.size() == 33 + 92 && ReadLe32(p.data() + 33) >= 2000 &&
        ReadLe32(p.data() + 33) <= 2999) {
      continue;  // a response
    }
    if (d.destination_port == 51820) {
      // A later initiation: its signature (60 bytes, never a transport size), four junk
      // datagrams and the initiation itself.
      if (p.size() == 60) {
        initiation_group_left = 5;
        continue;
      }
      if (initiation_group_left > 0) {
        --initiation_group_left;
        continue;
      }
    }
    ASSERT_GE(p.size(), 24u + 32);
    uint32_t h4 = ReadLe32(p.data() + 24);
    EXPECT_TRUE(h4 >= 100000 && h4 <= 4000000000u) << h4;
    // Padded to 16, except that padding never passes the MTU.
    size_t padded = p.size() - 24 - 32;
    EXPECT_TRUE(padded % 16 == 0 || padded == 1380) << p.size();
    ++transport;
  }
  EXPECT_GT(transport, 100u);
}

}  // namespace
}  // namespace lumitrove::awg
