// Queries per second and latency of the DNS proxy, side by side with dnsmasq answering the same
// names directly, on loopback. Each iteration is one query and its answer over UDP.
//   dnsmasq_direct:  client -> dnsmasq
//   proxy_direct:    client -> proxy (asks dnsmasq as the physical DNS, answers synthetically)
//   proxy_relayed:   client -> proxy -> dnsmasq as the tunnel DNS, answer relayed
// The proxy costs are the ratios proxy_* / dnsmasq_direct of the times per iteration.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/wait.h"
#include "net/dialer.h"
#include "net/testing/dnsmasq.h"
#include "siterouting/dns_service.h"

// POSIX leaves this declaration to the program; posix_spawnp uses it to give dnsmasq this
// process's environment.
extern char** environ;

namespace lumitrove::siterouting {
namespace {

struct Sock {
  base::UniqueFd fd;
  std::uint16_t port = 0;
};

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back.
Sock BoundUdp() {
  Sock s{base::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(s.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  return s;
}

// Connecting a UDP socket sends nothing. It fixes the peer, so send and recv need no address and
// datagrams from other senders are dropped.
void ConnectTo(int fd, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

// Writes the query by hand: a 12-byte header with the id high byte first, the recursion-desired
// flag and a question count of 1, then the question.
DnsMessage Query(const std::string& name, std::uint16_t id) {
  DnsMessage q = {static_cast<std::uint8_t>(id >> 8),
                  static_cast<std::uint8_t>(id),
                  0x01,
                  0x00,
                  0,
                  1,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0};
  std::size_t start = 0;
  // Each label is preceded by its length: "example.com" becomes 7, "example", 3, "com". A final
  // dot adds no empty label, because start then equals the size and the loop ends.
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<std::uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start),
             name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});  // root, type A, class IN
  return q;
}

// dnsmasq on 127.0.0.1 at a free port, killed with the fixture.
class Dnsmasq {
 public:
  // The probe socket finds a free port and is closed before dnsmasq starts, which could not bind
  // the port otherwise.
  Dnsmasq() {
    Sock probe = BoundUdp();
    port_ = probe.port;
    probe.fd.Reset();
    std::vector<std::string> args =
        net::testing::DnsmasqCommand("127.0.0.1", port_,
                                     {"--cache-size=1000", "--address=/example.com/192.0.2.10",
                                      "--address=/other.org/192.0.2.20"});
    // Started as root, dnsmasq would switch to an unprivileged user; this keeps it as root.
    if (geteuid() == 0) args.push_back("--user=root");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop: growing it
    // later could move them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On failure the pid is unspecified, so it is set to -1, which makes ok() false.
    if (posix_spawnp(&pid_, "dnsmasq", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Gives dnsmasq time to bind its port; ok() tells only that the process was spawned.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Dnsmasq() {
    // The test matters, because kill with -1 would signal every process this user may signal.
    // waitpid then reaps the child, so it has exited before the next fixture starts.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Just one query is in flight at a time, so the time per iteration is the latency of a full round
// trip. The id wraps from 65535 to 0. If no answer comes within two seconds, the run is marked as
// failed and stops.
void RoundTrips(benchmark::State& state, int fd, const std::string& name) {
  DnsMessage answer(65535);
  std::uint16_t id = 0;
  for (auto _ : state) {
    DnsMessage q = Query(name, ++id);
    send(fd, q.data(), q.size(), 0);
    if (!base::WaitReadable(fd, base::Context().WithTimeout(std::chrono::seconds(2))).ok() ||
        recv(fd, answer.data(), answer.size(), MSG_DONTWAIT) <= 0) {
      state.SkipWithError("no answer");
      return;
    }
  }
  // Counting each iteration as one item makes the library report queries per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_DnsmasqDirect(benchmark::State& state) {
  Dnsmasq dnsmasq;
  if (!dnsmasq.ok()) return state.SkipWithError("dnsmasq missing");
  Sock client = BoundUdp();
  ConnectTo(client.fd.get(), dnsmasq.port());
  RoundTrips(state, client.fd.get(), state.range(0) ? "example.com" : "other.org");
}

void BM_Proxy(benchmark::State& state) {
  Dnsmasq dnsmasq;
  if (!dnsmasq.ok()) return state.SkipWithError("dnsmasq missing");
  // The process id and the argument keep the mapping files of different runs apart.
  auto dir = std::filesystem::temp_directory_path() /
             ("dnsbench-" + std::to_string(getpid()) + "-" + std::to_string(state.range(0)));
  std::filesystem::create_directories(dir);
  DNSProxy proxy;
  proxy.policy = *NewPolicy(false, {"example.com"});
  proxy.mapping = *OpenMapping((dir / "site-map-v2.jsonl").string());
  const std::uint16_t port = dnsmasq.port();
  // Ignores the address and port asked for, so the placeholder servers given below for the
  // physical and tunnel DNS both lead to the local dnsmasq. The two paths then differ only in the
  // proxy's work.
  DialFunc dial = [port](const base::Context& ctx, std::string_view network, const ip::IpAddress&,
                         std::uint16_t) {
    return net::Dial(ctx, network, *ip::IpAddress::Parse("127.0.0.1"), port, {});
  };
  proxy.physical = ExchangeDns({*ip::IpAddress::Parse("192.0.2.53")}, dial);
  proxy.tunnel = ExchangeDns({*ip::IpAddress::Parse("192.0.2.54")}, dial);

  // The two sockets are connected to each other: what client sends arrives at flow, where the
  // proxy reads it and answers.
  Sock client = BoundUdp(), flow = BoundUdp();
  ConnectTo(client.fd.get(), flow.port);
  ConnectTo(flow.fd.get(), client.port);
  base::Context ctx = base::Context().WithCancel();
  std::thread loop([&] { ServeDnsUdp(ctx, proxy, flow.fd.get()); });
  RoundTrips(state, client.fd.get(), state.range(0) ? "example.com" : "other.org");
  // The loop thread uses ctx, proxy and flow by reference, so it must be stopped and joined before
  // they go out of scope and before the mapping's directory is removed.
  ctx.Cancel();
  loop.join();
  std::filesystem::remove_all(dir);
}

// Argument 1: the direct name example.com; 0: the relayed name other.org.
BENCHMARK(BM_DnsmasqDirect)->ArgName("direct_name")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_Proxy)->ArgName("direct_name")->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
}  // namespace lumitrove::siterouting

BENCHMARK_MAIN();
