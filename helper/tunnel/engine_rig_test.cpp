// The whole data path on namespaces: a client namespace with the engine on its TUN interface, an
// uplink as its physical network, and a server namespace with wireguard-go as the tunnel server,
// dnsmasq as the tunnel's and the physical network's DNS and servers that answer with the
// source address they saw (a bare reply, so curl is told to take HTTP/0.9).
//
//   client: etun 10.9.0.2/32 fd09::2/128 (all routes); uplink 10.77.0.1/24 fd77::1/64
//   server: uplink 10.77.0.2/24 fd77::2/64 (physical DNS), wg 10.9.0.1/24 fd09::1/64 (tunnel DNS)

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "helper/tunnel/testing/wireguard_server_rig.h"
#include "net/testing/dnsmasq.h"
#include "tests/rigs/rig.h"

namespace lumitrove::tunnel {
namespace {

using rigs::Netns;

constexpr char kServers[] = R"(
import socket, threading
def serve(port, handler):
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('::', port)); s.listen(1024)
    while True:
        c, a = s.accept()
        threading.Thread(target=handler, args=(c, a), daemon=True).start()
def source(c, a):
    host = a[0][7:] if a[0].startswith('::ffff:') else a[0]
    c.sendall(host.encode()); c.close()
def hold(c, a):
    while c.recv(100): pass
    c.close()
def echo(c, a):
    while True:
        d = c.recv(65536)
        if not d: break
        c.sendall(d)
    c.close()
threading.Thread(target=serve, args=(8081, hold), daemon=True).start()
threading.Thread(target=serve, args=(8082, echo), daemon=True).start()
serve(8080, source)
)";

// The sanitizers' options of this process, with freed memory given back to the allocator at once,
// so that the runner's resident memory measures what it holds rather than the sanitizer's
// quarantine of what it freed.
std::string RunnerSanitizerOptions() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (inherited ? std::string(inherited) + ":" : "") +
         "quarantine_size_mb=0";
}

// Resident memory of a process in KiB (VmRSS), or -1.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class EngineRig : public ::testing::Test {
 protected:
  void SetUp() override { LUMITROVE_REQUIRE_RIG(); }

  // allowed: the client's allowed IPs; probe: the runner's probe targets, JSON.
  void Start(const std::string& allowed = "allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n",
             const std::string& probe = R"([["10.9.0.1","8080"]])") {
    BuildRig();
    if (HasFatalFailure()) return;
    StartRunner(allowed, probe, R"(["direct-site.com","direct6-site.com"])");
  }

  void BuildRig() {
    client_ = std::make_unique<Netns>("ecli");
    server_ = std::make_unique<Netns>("esrv");
    const std::string up = rigs::UniqueName("eup"), peer = rigs::UniqueName("esv");
    tun_ = rigs::UniqueName("etn");
    rigs::Link(*client_, up, *server_, peer);
    client_->MustRunShell("ip addr add 10.77.0.1/24 dev " + up +
                          " && ip -6 addr add fd77::1/64 dev " + up + " nodad");
    server_->MustRunShell("ip addr add 10.77.0.2/24 dev " + peer +
                          " && ip -6 addr add fd77::2/64 dev " + peer + " nodad");

    wireguard_.emplace(*server_, dir_, "10.9.0.2/32,fd09::2/128",
                       std::vector<std::string>{"10.9.0.1/24", "fd09::1/64"});
    std::ofstream(dir_.File("servers.py")) << kServers;
    servers_ = server_->Spawn({"python3", dir_.File("servers.py")});
    for (const std::string& listen : {std::string("10.9.0.1"), std::string("10.77.0.2")}) {
      // Both families, so that no lookup meets a name without an answer of its family.
      const std::string answer = listen == "10.9.0.1" ? "10.9.0.1,fd09::1" : "10.77.0.2,fd77::2";
      dns_.push_back(server_->Spawn(net::testing::DnsmasqCommand(
          listen, 53,
          {"--user=root", "--host-record=direct-site.com," + answer,
           "--host-record=direct6-site.com,fd77::2", "--local=/direct6-site.com/",
           "--host-record=tunnel-site.com,10.9.0.1,fd09::1"})));
    }
    server_->MustRunShell(
        "for i in $(seq 300); do ss -lnt | grep -q ':8080' && ss -lnu | grep -q '10.9.0.1:53' && "
        "ss -lnu | grep -q '10.77.0.2:53' && exit 0; sleep 0.1; done; exit 1",
        60);

    client_->MustRunShell("ip tuntap add dev " + tun_ +
                          " mode tun && ip addr add 10.9.0.2/32 dev " + tun_ +
                          " && ip -6 addr add fd09::2/128 dev " + tun_ + " nodad && ip link set " +
                          tun_ + " mtu 1420 up && ip route add default dev " + tun_ +
                          " && ip -6 route add default dev " + tun_);
    client_hex_ = wireguard_->client_private_hex();
    server_hex_ = wireguard_->server_public_hex();
    up_ = up;
  }

  // Starts the engine on the rig (again, with the same mapping journal).
  void StartRunner(const std::string& allowed, const std::string& probe,
                   const std::string& domains) {
    const std::string settings = "private_key=" + client_hex_ + "\npublic_key=" + server_hex_ +
                                 "\nendpoint=10.77.0.2:51820\n" + allowed;
    std::string escaped;
    for (char c : settings) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::ofstream(dir_.File("engine.json"))
        << R"({"tun":")" << tun_ << R"(","plainTun":)" << (plain_tun_ ? "true" : "false")
        << R"(,"settings":")" << escaped << R"(","physical":{"name":")" << up_
        << R"(","v4":true,"v6":true},"probe":)" << probe
        << R"(,"dnsAnsweredIdleMs":500,"engine":{"Version":1,"MTU":1420,)"
        << R"("Addresses":["10.9.0.2/32","fd09::2/128"],"TunnelDNS":["10.9.0.1"],)"
        << R"("PhysicalDNS":["10.77.0.2"],"Domains":)" << domains << R"(,"MappingPath":")"
        << dir_.File("site-map-v2.jsonl") << R"("}})";
    std::vector<std::string> argv = {LUMITROVE_ENGINE_RUNNER, dir_.File("engine.json")};
    if (measure_memory_) argv.insert(argv.begin(), {"env", RunnerSanitizerOptions()});
    runner_ = client_->Spawn(argv);
    ASSERT_TRUE(runner_.WaitForOutput("probe ")) << runner_.Output();
    ASSERT_NE(runner_.Output().find("probe ok"), std::string::npos) << runner_.Output();
  }

  std::string Client(const std::string& script) { return client_->MustRunShell(script, 60); }

  rigs::TempDir dir_;
  bool plain_tun_ = false;       // the runner opens the TUN without virtio-net headers
  bool measure_memory_ = false;  // the runner's resident memory is read by the test
  std::unique_ptr<Netns> client_, server_;
  std::string tun_, up_, client_hex_, server_hex_;
  std::optional<testing::WireguardServer> wireguard_;
  rigs::Process servers_, runner_;
  std::vector<rigs::Process> dns_;
};

TEST_F(EngineRig, TrafficDnsAndIcmpGoThroughTheTunnel) {
  Start();
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://10.9.0.1:8080/"), "10.9.0.2");
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 'http://[fd09::1]:8080/'"), "fd09::2");
  EXPECT_EQ(Client("dig +short +time=5 +tries=1 @10.9.0.1 tunnel-site.com"), "10.9.0.1\n");
  EXPECT_EQ(Client("dig +short +tcp +time=5 +tries=1 @10.9.0.1 tunnel-site.com"), "10.9.0.1\n");
  Client("ping -c 1 -W 5 10.9.0.1 >/dev/null");
  // A refused far side resets the client at once.
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://10.9.0.1:9/; echo $?"), "7\n");
}

TEST_F(EngineRig, DirectSiteLeavesThroughThePhysicalInterface) {
  Start();
  const std::string answer =
      Client("dig +noall +answer +time=5 +tries=1 @10.9.0.1 direct-site.com A");
  EXPECT_NE(answer.find("\t30\tIN\tA\t198.18."), std::string::npos) << answer;
  const std::string synthetic =
      answer.substr(answer.rfind('\t') + 1, answer.size() - 1 - answer.rfind('\t') - 1);
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://" + synthetic + ":8080/"), "10.77.0.1");
  // Never handed out: refused like an unreachable host.
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://198.18.0.200:8080/; echo $?"), "7\n");
  // A tunnel-side address stays in the tunnel even though the direct domain resolves to it.
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://10.9.0.1:8080/"), "10.9.0.2");

  // The domain leaves the list: its address, kept by the journal, now goes through the tunnel,
  // to what the tunnel's DNS says.
  runner_.Stop(SIGTERM);
  StartRunner("allowed_ip=0.0.0.0/0\n", R"([["10.9.0.1","8080"]])", "[]");
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://" + synthetic + ":8080/"), "10.9.0.2");
}

// A direct domain whose only address is IPv6 (its A lookup finds no data): its synthetic IPv6
// address leads there, out of the physical interface.
TEST_F(EngineRig, DirectSiteOverIPv6LeavesThroughThePhysicalInterface) {
  Start();
  const std::string answer =
      Client("dig +noall +answer +time=5 +tries=1 @10.9.0.1 direct6-site.com AAAA");
  const std::size_t tab = answer.rfind('\t');
  ASSERT_NE(tab, std::string::npos) << answer;
  EXPECT_NE(answer.find("\t30\tIN\tAAAA\t"), std::string::npos) << answer;
  const std::string synthetic = answer.substr(tab + 1, answer.size() - tab - 2);
  EXPECT_EQ(Client("curl -s -g --http0.9 --max-time 10 'http://[" + synthetic + "]:8080/'"),
            "fd77::1");
}

// Megabytes both ways through one connection: the local side's large segments, their cutting
// before the tunnel, checksums and all, must deliver every byte in order.
constexpr char kBulkEcho[] = R"(
import hashlib, os, socket, sys, threading
data = os.urandom(4 << 20)
c = socket.create_connection((sys.argv[1], 8082), timeout=20)
def send():
    c.sendall(data)
    c.shutdown(socket.SHUT_WR)
threading.Thread(target=send, daemon=True).start()
got = hashlib.sha256()
n = 0
while True:
    d = c.recv(1 << 16)
    if not d: break
    got.update(d)
    n += len(d)
print('same' if n == len(data) and got.digest() == hashlib.sha256(data).digest() else 'differs %d' % n)
)";

// A TUN with virtio-net headers and a plain one carry the same traffic.
TEST_F(EngineRig, BulkStreamsAndPingsCrossWithAndWithoutTunFrames) {
  BuildRig();
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream(dir_.File("bulk.py")) << kBulkEcho;
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain packets" : "frames");
    plain_tun_ = plain;
    StartRunner("allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n", R"([["10.9.0.1","8080"]])", "[]");
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string host : {"10.9.0.1", "fd09::1"}) {
      SCOPED_TRACE(host);
      EXPECT_EQ(Client("python3 " + dir_.File("bulk.py") + " " + host), "same\n");
      Client("ping -c 1 -W 5 " + host + " >/dev/null");
    }
    runner_.Stop(SIGTERM);
    EXPECT_NE(runner_.Output().find("closed"), std::string::npos) << runner_.Output();
  }
}

constexpr char kFlowLimit[] = R"(
import socket, time
held = []
for i in range(256):
    held.append(socket.create_connection(('10.9.0.1', 8081), timeout=10))
try:
    socket.create_connection(('10.9.0.1', 8081), timeout=10)
    print('257th accepted')
except OSError:
    print('257th refused')
held.pop().close()
time.sleep(1)
held.append(socket.create_connection(('10.9.0.1', 8081), timeout=10))
print('accepted again')
)";

// A desktop resolver asks each lookup from a new source port; answered lookups must not keep
// their flow slots for long.
constexpr char kDnsBurst[] = R"(
import socket, struct, time
for i in range(300):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    q = struct.pack('>HHHHHH', i, 0x0100, 1, 0, 0, 0) + b'\x0btunnel-site\x03com\x00\x00\x01\x00\x01'
    s.sendto(q, ('10.9.0.1', 53))
    try:
        s.recv(512)
    except OSError:
        time.sleep(0.6)
    s.close()
c = socket.create_connection(('10.9.0.1', 8081), timeout=10)
print('tcp accepted')
)";

TEST_F(EngineRig, FlowSlotsAreLimitedAndAnsweredLookupsFreeTheirs) {
  Start();
  std::ofstream(dir_.File("limit.py")) << kFlowLimit;
  EXPECT_EQ(Client("python3 " + dir_.File("limit.py")), "257th refused\naccepted again\n");
  std::ofstream(dir_.File("burst.py")) << kDnsBurst;
  EXPECT_EQ(Client("python3 " + dir_.File("burst.py")), "tcp accepted\n");
}

// Queries whose additional section holds an A record with two TSIG records hidden inside its
// data, beyond the address, and three plain records after it: a reader that frames the record by
// its fields rather than by its length sees the hidden records (and keeps one TSIG record of a
// message, losing the first). The HTTPS question for a direct name is answered at once, with
// no upstream, so every query reaches the proxy's reading and its reply.
constexpr char kHiddenRecords[] = R"(
import socket, struct, sys
def rr(type_, klass, data):
    return b'\x00' + struct.pack('>HHIH', type_, klass, 0, len(data)) + data
tsig = rr(250, 255, b'\x0bhmac-sha256\x00' + bytes(6) + struct.pack('>HH', 300, 450) +
          bytes(450) + struct.pack('>HHH', 1, 0, 0))
hidden = rr(1, 1, bytes([10, 0, 0, 1]) + tsig + tsig)
plain = rr(1, 1, bytes([10, 0, 0, 2]))
question = b'\x0bdirect-site\x03com\x00' + struct.pack('>HH', 65, 1)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
answered = 0
for i in range(int(sys.argv[1])):
    s.sendto(struct.pack('>HHHHHH', i & 0xffff, 0x0100, 1, 0, 0, 4) + question + hidden +
             plain * 3, ('10.9.0.1', 53))
    try:
        answered += len(s.recv(512)) >= 12
    except OSError:
        pass
print(answered)
)";

TEST_F(EngineRig, HiddenRecordsInQueriesLeaveTheEngineMemoryFlat) {
  constexpr int kWarmupQueries = 2000;
  constexpr int kHostileQueries = 20000;
  // Far below what the hidden records cost a reader that keeps them (hundreds of MiB over these
  // queries), far above what the allocator's own growth can be.
  constexpr long kMaxGrowthKib = 32 * 1024;
  measure_memory_ = true;
  Start();
  std::ofstream(dir_.File("hidden.py")) << kHiddenRecords;
  EXPECT_EQ(Client("python3 " + dir_.File("hidden.py") + " " + std::to_string(kWarmupQueries)),
            std::to_string(kWarmupQueries) + "\n");
  const long warm_kib = ResidentKib(runner_.pid());
  ASSERT_GT(warm_kib, 0);
  EXPECT_EQ(client_->MustRunShell(
                "python3 " + dir_.File("hidden.py") + " " + std::to_string(kHostileQueries), 170),
            std::to_string(kHostileQueries) + "\n");
  const long growth = ResidentKib(runner_.pid()) - warm_kib;
  RecordProperty("growth_kib", std::to_string(growth));
  EXPECT_LT(growth, kMaxGrowthKib) << "from " << warm_kib << " KiB";
}

// Close waits for every flow task, so "closed" and a clean exit with flows open in both
// directions show that it cut them.
TEST_F(EngineRig, CloseEndsEveryFlow) {
  Start();
  auto held = client_->Spawn(
      {"python3", "-c",
       "import socket,time\n"
       "c=[socket.create_connection(('10.9.0.1',8081),timeout=10) for i in range(3)]\n"
       "u=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);u.sendto(b'x',('10.9.0.1',7))\n"
       "print('open',flush=True)\ntime.sleep(60)\n"});
  ASSERT_TRUE(held.WaitForOutput("open")) << held.Output();
  // A close that hangs on a flow is killed at the stop's deadline, which the status shows.
  const int status = runner_.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(runner_.Output().find("closed"), std::string::npos) << runner_.Output();
}

TEST_F(EngineRig, LostTunFailsTheEngine) {
  Start();
  EXPECT_EQ(runner_.Output().find("failed"), std::string::npos);
  client_->MustRunShell("ip link del " + tun_);
  EXPECT_TRUE(runner_.WaitForOutput("failed")) << runner_.Output();
  runner_.Stop(SIGTERM);
  EXPECT_NE(runner_.Output().find("closed"), std::string::npos) << runner_.Output();
}

// Neither probe target is inside a split tunnel's routes: the handshake proves the tunnel, and
// nothing is dialled towards the targets.
TEST_F(EngineRig, SplitTunnelProbePassesOnTheHandshake) {
  Start("allowed_ip=10.9.0.0/24\n", R"([["192.0.2.1","443"],["198.51.100.1","443"]])");
  EXPECT_EQ(Client("curl -s --http0.9 --max-time 10 http://10.9.0.1:8080/"), "10.9.0.2");
}

}  // namespace
}  // namespace lumitrove::tunnel
