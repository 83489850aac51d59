// The DNS proxy between real peers: dig as the client and dnsmasq as both upstreams, all inside a
// namespace of the test's own, where the proxy and the servers can use port 53.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/wait.h"
#include "net/dialer.h"
#include "net/testing/dnsmasq.h"
#include "siterouting/dns_service.h"
#include "tests/rigs/rig.h"

namespace lumitrove::siterouting {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr char kPhysicalDns[] = "10.53.0.1";
constexpr char kTunnelDns[] = "10.53.0.2";
// Fixed because the proxy's UDP socket is connected to this one port; a datagram sent from another
// port would not be delivered to it.
constexpr char kClientPort[] = "40053";

ip::IpAddress Ip(const char* text) { return *ip::IpAddress::Parse(text); }

DialFunc PlainDial() {
  return [](const base::Context& ctx, std::string_view network, const ip::IpAddress& address,
            std::uint16_t port) { return net::Dial(ctx, network, address, port, {}); };
}

// Gives an empty descriptor when bind fails. SO_REUSEADDR lets a TCP listener take the port while
// earlier connections on it are still in TIME_WAIT.
base::UniqueFd Socket(int type, const char* address, std::uint16_t port) {
  base::UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address, &addr.sin_addr);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// The proxy's two service loops on 127.0.0.1:53 of the namespace: one UDP flow from the client's
// fixed source port, and TCP connections served one after another.
class ProxyRig {
 public:
  // The threads keep a reference to ns, so the namespace must outlive this object. They start in
  // the constructor body, after proxy_ and ctx_ have been initialised.
  ProxyRig(const rigs::Netns& ns, DNSProxy proxy) : proxy_(std::move(proxy)) {
    udp_ = std::thread([this, &ns] {
      // A network namespace is entered per thread, so each loop enters for itself before it
      // creates its socket.
      auto inside = ns.Enter();
      base::UniqueFd flow = Socket(SOCK_DGRAM, "127.0.0.1", 53);
      sockaddr_in client{};
      client.sin_family = AF_INET;
      client.sin_port = htons(static_cast<std::uint16_t>(std::stoi(kClientPort)));
      inet_pton(AF_INET, "127.0.0.1", &client.sin_addr);
      // ServeDnsUdp uses recv and send without addresses, so the socket needs a fixed peer.
      connect(flow.get(), reinterpret_cast<sockaddr*>(&client), sizeof client);
      ServeDnsUdp(ctx_, proxy_, flow.get());
    });
    tcp_ = std::thread([this, &ns] {
      auto inside = ns.Enter();
      base::UniqueFd listener = Socket(SOCK_STREAM, "127.0.0.1", 53);
      listen(listener.get(), 8);
      // This wait has no timeout; cancelling ctx_ is what ends the loop.
      while (base::WaitReadable(listener.get(), ctx_).ok()) {
        base::UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Runs until that connection is finished; later clients wait in the listen backlog
        // meanwhile.
        if (conn) ServeDnsTcp(ctx_, proxy_, conn.get());
      }
    });
  }
  ~ProxyRig() {
    // Must come before the joins: the accept loop would otherwise wait for a connection forever.
    ctx_.Cancel();
    udp_.join();
    tcp_.join();
  }

 private:
  DNSProxy proxy_;
  base::Context ctx_ = base::Context().WithCancel();
  std::thread udp_, tcp_;
};

class DnsRigTest : public testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    for (const char* tool : {"dnsmasq", "dig"}) {
      if (!rigs::RunShell(std::string("command -v ") + tool).ok())
        GTEST_SKIP() << tool << " missing";
    }
    ns_ = std::make_unique<rigs::Netns>("dnsrg");
    ns_->MustRunShell(std::string("ip addr add ") + kPhysicalDns + "/32 dev lo && ip addr add " +
                      kTunnelDns + "/32 dev lo");
    // The physical network knows the direct names; the tunnel's server answers differently for
    // them, so an answer shows which way a query went.
    physical_ = ns_->Spawn(Dnsmasq(
        kPhysicalDns, {"--address=/example.com/192.0.2.10", "--address=/example.com/2001:db8::10",
                       "--address=/gone.example.com/", "--address=/ru/192.0.2.30"}));
    tunnel_ = ns_->Spawn(Dnsmasq(
        kTunnelDns, {"--address=/other.org/192.0.2.20", "--address=/example.com/203.0.113.1"}));
    for (const char* server : {kPhysicalDns, kTunnelDns}) {
      // dig exits with 0 on any reply, even NXDOMAIN, so the probe name needn't exist. The loop
      // tries up to 50 times, a tenth of a second apart.
      std::string probe = std::string("for i in $(seq 50); do dig +short +tries=1 +time=1 @") +
                          server +
                          " probe.example.com >/dev/null && exit 0; sleep 0.1; done; exit 1";
      ASSERT_TRUE(ns_->RunShell(probe).ok()) << "dnsmasq at " << server << " did not start";
    }
    auto mapping = OpenMapping(dir_.File("site-map-v2.jsonl"));
    ASSERT_TRUE(mapping.ok());
    DNSProxy proxy;
    proxy.policy = *NewPolicy(true, {"example.com"});
    proxy.mapping = *mapping;
    proxy.physical = ExchangeDns({Ip(kPhysicalDns)}, PlainDial());
    proxy.tunnel = ExchangeDns({Ip(kTunnelDns)}, PlainDial());
    rig_ = std::make_unique<ProxyRig>(*ns_, std::move(proxy));
  }

  // The proxy goes first: its threads must be joined before the namespace they refer to is
  // destroyed.
  void TearDown() override {
    rig_.reset();
    ns_.reset();
  }

  static std::vector<std::string> Dnsmasq(const char* address, std::vector<std::string> extra) {
    std::vector<std::string> argv = net::testing::DnsmasqCommand(address, 53, extra);
    // Started as root, dnsmasq by default switches to an unprivileged user; this keeps it as root.
    argv.push_back("--user=root");
    return argv;
  }

  // One dig run against the proxy, from the client port its UDP flow belongs to.
  std::string Dig(const std::string& args) {
    // One try, so a lost or late reply shows up as a failure instead of being hidden by a retry.
    // dig also exits with 0 for NXDOMAIN and SERVFAIL, so the check below only demands that some
    // reply came.
    rigs::CommandResult r = ns_->RunShell(std::string("dig +tries=1 +time=3 -b 127.0.0.1#") +
                                          kClientPort + " @127.0.0.1 " + args);
    EXPECT_TRUE(r.ok()) << r.output;
    return r.output;
  }

  rigs::TempDir dir_;
  std::unique_ptr<rigs::Netns> ns_;
  rigs::Process physical_, tunnel_;
  std::unique_ptr<ProxyRig> rig_;
};

TEST_F(DnsRigTest, DigGetsSyntheticAnswersForDirectNamesAndRelaysTheRest) {
  std::string a = Dig("Example.COM A");
  EXPECT_THAT(a, HasSubstr("status: NOERROR"));
  EXPECT_THAT(a, testing::ContainsRegex("Example\\.COM\\.\\s+30\\s+IN\\s+A\\s+198\\.18\\.0\\.1"));
  EXPECT_THAT(a, Not(HasSubstr("192.0.2.10")));

  EXPECT_THAT(
      Dig("www.example.com AAAA"),
      testing::ContainsRegex("www\\.example\\.com\\.\\s+30\\s+IN\\s+AAAA\\s+fd7a:115c:a1e0::2"));
  // Repeats a known name over TCP: the same address as over UDP, and no new journal line.
  EXPECT_THAT(Dig("+tcp example.com A"),
              testing::ContainsRegex("example\\.com\\.\\s+30\\s+IN\\s+A\\s+198\\.18\\.0\\.1"));
  EXPECT_THAT(Dig("mail.ru A"),
              testing::ContainsRegex("mail\\.ru\\.\\s+30\\s+IN\\s+A\\s+198\\.18\\.0\\.3"));

  // The physical server has this name without an address, which dnsmasq answers with NXDOMAIN. It
  // passes through and takes no index.
  std::string gone = Dig("gone.example.com A");
  EXPECT_THAT(gone, HasSubstr("status: NXDOMAIN"));

  std::string https = Dig("example.com HTTPS");
  EXPECT_THAT(https, HasSubstr("status: NOERROR"));
  EXPECT_THAT(https, HasSubstr("ANSWER: 0"));

  // The TTL is matched loosely because a relayed answer keeps the upstream's, unlike the fixed 30
  // of synthetic ones.
  EXPECT_THAT(Dig("other.org A"),
              testing::ContainsRegex("other\\.org\\.\\s+[0-9]+\\s+IN\\s+A\\s+192\\.0\\.2\\.20"));
  EXPECT_THAT(Dig("+tcp other.org A"), HasSubstr("192.0.2.20"));
  // Class CH is never direct: the tunnel's server answers it (refusing is its own business).
  EXPECT_THAT(Dig("-c CH example.com TXT"), Not(HasSubstr("198.18.")));

  std::ifstream journal(dir_.File("site-map-v2.jsonl"));
  std::stringstream text;
  text << journal.rdbuf();
  // A version line, then one line per mapped name in index order, in lower case although the first
  // query was for Example.COM. The first checksum is written out, so a change to the RecordCrc
  // algorithm fails here; the others are computed with RecordCrc itself.
  EXPECT_EQ(text.str(),
            "{\"version\":2}\n"
            "{\"i\":1,\"domain\":\"example.com\",\"crc\":2433462493}\n"
            "{\"i\":2,\"domain\":\"www.example.com\",\"crc\":" +
                std::to_string(RecordCrc(2, "www.example.com")) +
                "}\n"
                "{\"i\":3,\"domain\":\"mail.ru\",\"crc\":" +
                std::to_string(RecordCrc(3, "mail.ru")) + "}\n");
}

TEST_F(DnsRigTest, UnreachableUpstreamGivesServfail) {
  // Takes away the address the physical upstream is reached at. example.com is direct, and the
  // tunnel's server, which could answer it, is not used as a fallback: the client gets SERVFAIL.
  ns_->MustRunShell(std::string("ip addr del ") + kPhysicalDns + "/32 dev lo");
  std::string out = Dig("example.com A");
  EXPECT_THAT(out, HasSubstr("status: SERVFAIL"));
}

}  // namespace
}  // namespace lumitrove::siterouting
