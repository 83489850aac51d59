// Throughput and connection rate through the stacks as the packet engine uses them: a kernel
// client behind the inbound stack, a copy loop per flow, the outbound stack, and a kernel
// server behind it; beside them the same transfer over plain loopback TCP.
//
// Needs root and /dev/net/tun. Run by hand: build/default/dataplane/netstack/netstack_bench

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/testing/test_support.h"

namespace lumitrove::netstack {
namespace {

using testing::Pump;

// 64 MiB in total, shared by all flows of a run: one flow carries all 67108864 bytes, 64 flows
// carry 1 MiB each.
constexpr size_t kBytesPerIteration = 64 << 20;
// No stack is given this address. The inbound and server stacks take connections to it because
// they are promiscuous.
constexpr char kServer[] = "198.51.100.1";
constexpr uint16_t kPort = 5201;

// Aborts the whole run when a stack cannot be set up, so callers get a usable pointer without
// checking.
std::unique_ptr<Stack> MustCreate(const StackOptions& options) {
  auto stack = Stack::Create(options);
  if (!stack.ok()) {
    std::fprintf(stderr, "%s\n", stack.error().text().c_str());
    std::abort();
  }
  return std::move(*stack);
}

// The devices: 0 plain, 1 offloading but cut into plain packets, 2 offloading with frames
// passed as they are.
std::unique_ptr<Pump> Link(Stack& from, Stack& to, int mode) {
  // Passing frames whole needs offload on in both stacks, since NextFrame and InjectFrame return
  // an error without it. Chain turns it on for every mode but 0.
  if (mode == 2) {
    return std::make_unique<Pump>(
        [&from](std::span<uint8_t> b, const base::Context& ctx) { return from.NextFrame(b, ctx); },
        [&to](std::span<const uint8_t> p) { return to.InjectFrame(p); });
  }
  // Modes 0 and 1 share this path. They differ inside the stack: with offload on, Next cuts each
  // large frame into packets before handing them out.
  return std::make_unique<Pump>(
      [&from](std::span<uint8_t> b, const base::Context& ctx) { return from.Next(b, ctx); },
      [&to](std::span<const uint8_t> p) { return to.Inject(p); });
}

// One copying direction, as the engine's flows copy.
void Copy(Conn& to, Conn& from) {
  std::vector<uint8_t> buffer(32 * 1024);
  // A read error, end of stream included, ends the loop. The half-close after it passes the end on
  // to the other side while the opposite direction keeps running.
  for (;;) {
    auto n = from.Read(buffer);
    if (!n.ok()) break;
    if (!to.Write(std::span(buffer.data(), *n)).ok()) break;
  }
  (void)to.CloseWrite();
}

// client -> inbound -> copy -> outbound -> server, four stacks in four namespaces.
class Chain {
 public:
  explicit Chain(int mode) {
    const StackOptions base{.mtu = 1420, .addresses = {}, .segmentation_offload = mode != 0};
    StackOptions client = base, inbound = base, outbound = base, server = base;
    client.addresses = {"10.3.0.2"};
    // The inbound and server stacks own no addresses and take flows to any destination. The client
    // and outbound stacks only dial, each from its one address.
    inbound.promiscuous = true;
    outbound.addresses = {"10.4.0.2"};
    server.promiscuous = true;
    client_ = MustCreate(client);
    inbound_ = MustCreate(inbound);
    outbound_ = MustCreate(outbound);
    server_ = MustCreate(server);
    // One pump for each direction of each link. Nothing links inbound to outbound here: Forward
    // joins them by copying between sockets.
    links_.push_back(Link(*client_, *inbound_, mode));
    links_.push_back(Link(*inbound_, *client_, mode));
    links_.push_back(Link(*outbound_, *server_, mode));
    links_.push_back(Link(*server_, *outbound_, mode));
    // Set before the constructor returns, so before anybody can dial. The limit of 64 held SYNs
    // equals the largest flow count the benchmarks ask for.
    inbound_->SetTcpForwarder(64, [this](TcpAttempt attempt) { Forward(std::move(attempt)); });
    server_->SetTcpForwarder(64, [this](TcpAttempt attempt) { Sink(std::move(attempt)); });
  }

  ~Chain() {
    // The stacks close before the joins because the tasks sit in blocking reads, which end once
    // Close severs their connections.
    client_->Close();
    inbound_->Close();
    outbound_->Close();
    server_->Close();
    std::lock_guard lock(mu_);
    for (std::thread& t : tasks_) t.join();
  }

  Stack& client() { return *client_; }

  void WaitReceived(size_t bytes) {
    std::unique_lock lock(mu_);
    received_cv_.wait(lock, [&] { return received_ >= bytes; });
    // Takes off only what was waited for, so the next iteration starts counting from what is left.
    received_ -= bytes;
  }

 private:
  void Start(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.emplace_back(std::move(task));
  }

  void Forward(TcpAttempt attempt) {
    // The forwarder is called from within Inject on a pump's thread, so the slow work moves to a
    // thread of its own. The shared_ptr is there because std::function needs a copyable callable
    // and the attempt is handed over by move.
    Start([this, a = std::make_shared<TcpAttempt>(std::move(attempt))] {
      // Dials the far side while the client's SYN is still held. If the dial fails, the return
      // drops the attempt, and its destructor answers the client with a reset.
      auto far = outbound_->Dial(base::Context().WithTimeout(std::chrono::seconds(12)), "tcp",
                                 a->destination().address, a->destination().port);
      if (!far.ok()) return;
      auto near = a->Accept(base::Context().WithTimeout(std::chrono::seconds(12)));
      if (!near.ok()) return;
      // The second direction borrows near and far by reference, so it must be joined before they
      // go out of scope.
      std::thread up([&] { Copy(**far, **near); });
      Copy(**near, **far);
      up.join();
    });
  }

  void Sink(TcpAttempt attempt) {
    Start([this, a = std::make_shared<TcpAttempt>(std::move(attempt))] {
      auto conn = a->Accept(base::Context().WithTimeout(std::chrono::seconds(12)));
      if (!conn.ok()) return;
      std::vector<uint8_t> buffer(256 * 1024);
      for (;;) {
        auto n = (*conn)->Read(buffer);
        if (!n.ok()) break;
        std::lock_guard lock(mu_);
        received_ += *n;
        received_cv_.notify_all();
      }
    });
  }

  // Declared ahead of links_, so the pumps, which hold references to the stacks, are destroyed
  // first.
  std::unique_ptr<Stack> client_, inbound_, outbound_, server_;
  std::vector<std::unique_ptr<Pump>> links_;
  std::mutex mu_;
  std::condition_variable received_cv_;
  // Bytes received but not yet claimed by WaitReceived, guarded by mu_.
  size_t received_ = 0;
  std::vector<std::thread> tasks_;
};

// Writes kBytesPerIteration over `flows` connections per iteration.
template <typename Flow>
void Drive(benchmark::State& state, std::vector<Flow>& flows,
           const std::function<void(Flow&, size_t)>& send, const std::function<void()>& wait) {
  // Integer division: any remainder is left out here, in the byte count below and in the totals
  // the wait callbacks use. With 1 or 64 flows there is none.
  const size_t per_flow = kBytesPerIteration / flows.size();
  for (auto _ : state) {
    std::vector<std::thread> senders;
    for (Flow& flow : flows) senders.emplace_back([&] { send(flow, per_flow); });
    for (std::thread& t : senders) t.join();
    // Waits for the receiving end, so an iteration measures delivered bytes and not merely bytes
    // put into send buffers.
    wait();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_flow * flows.size()));
}

// Arguments: flows, devices (as Link()).
void BM_ThroughStacks(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(1)));
  std::vector<std::unique_ptr<Conn>> flows;
  // Connections are opened before Drive starts the timed loop, so only the transfer is measured.
  for (int i = 0; i < state.range(0); ++i) {
    auto conn = chain.client().Dial(base::Context().WithTimeout(std::chrono::seconds(12)), "tcp",
                                    kServer, kPort);
    if (!conn.ok()) {
      state.SkipWithError(conn.error().text().c_str());
      return;
    }
    flows.push_back(std::move(*conn));
  }
  const std::vector<uint8_t> chunk(128 * 1024, 0x5a);
  Drive<std::unique_ptr<Conn>>(
      state, flows,
      [&](std::unique_ptr<Conn>& conn, size_t bytes) {
        for (size_t sent = 0; sent < bytes; sent += chunk.size()) {
          (void)conn->Write(std::span(chunk.data(), std::min(chunk.size(), bytes - sent)));
        }
      },
      [&] { chain.WaitReceived(kBytesPerIteration / flows.size() * flows.size()); });
  for (auto& conn : flows) conn->Close();
}

void BM_Loopback(benchmark::State& state) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero, so bind picks a free one, and getsockname then writes it back into the
  // address the clients connect to.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length);
  ::listen(listener.get(), 128);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  std::mutex mu;
  std::condition_variable cv;
  size_t received = 0;
  std::vector<std::thread> readers;
  std::vector<base::UniqueFd> flows;
  for (int i = 0; i < state.range(0); ++i) {
    base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length);
    flows.push_back(std::move(client));
    // The accept runs in the capture, on this thread and right after the connect, so each reader
    // gets the connection just made. The connect can finish before it because the kernel completes
    // handshakes into the listen backlog.
    readers.emplace_back([&, fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)] {
      std::vector<char> buffer(256 * 1024);
      for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
        std::lock_guard lock(mu);
        received += static_cast<size_t>(n);
        cv.notify_all();
      }
      ::close(fd);
    });
  }
  const std::vector<char> chunk(128 * 1024, 0x5a);
  Drive<base::UniqueFd>(
      state, flows,
      [&](base::UniqueFd& fd, size_t bytes) {
        for (size_t sent = 0; sent < bytes;) {
          const ssize_t n =
              ::send(fd.get(), chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<size_t>(n);
        }
      },
      [&] {
        std::unique_lock lock(mu);
        const size_t total = kBytesPerIteration / flows.size() * flows.size();
        cv.wait(lock, [&] { return received >= total; });
        received -= total;
      });
  // Closing the client ends makes each reader's recv return 0. Joining first would wait for
  // readers that are still blocked.
  flows.clear();
  for (std::thread& t : readers) t.join();
}

// A connection through the chain, held SYN and far-side dial included, then closed.
void BM_ConnectionsThroughStacks(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto conn = chain.client().Dial(base::Context().WithTimeout(std::chrono::seconds(12)), "tcp",
                                    kServer, kPort);
    if (!conn.ok()) {
      state.SkipWithError(conn.error().text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Real time, because the work happens on other threads and the main thread's CPU time would miss
// it.
BENCHMARK(BM_Loopback)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
// Every flow count with every device mode, six runs in all.
BENCHMARK(BM_ThroughStacks)
    ->ArgsProduct({{1, 64}, {0, 1, 2}})
    ->ArgNames({"flows", "devices"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsThroughStacks)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("devices")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumitrove::netstack

BENCHMARK_MAIN();
