// Connect and disconnect on the namespace rig with real `ip` and `nft` and a scripted engine:
// wall time of each and the number of processes each one starts, and the time from a default
// route switch to "connected" again. Needs root; not run by the test suite.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "helper/tunnel/manager.h"
#include "helper/tunnel/testing/tunnel_rig.h"

namespace lumitrove::tunnel {
namespace {

using namespace std::chrono_literals;

// Counts a command before running it, so one that fails is counted too. The counter is atomic
// because the manager's watcher thread can run commands while the benchmark thread reads or resets
// it.
class CountingRunner final : public CommandRunner {
 public:
  base::Status Run(const base::Context& ctx, const std::string& program,
                   const std::vector<std::string>& args) override {
    ++count;
    return RunCommand(ctx, {}, program, args);
  }
  base::Status RunInput(const base::Context& ctx, const std::string& input,
                        const std::string& program, const std::vector<std::string>& args) override {
    ++count;
    return RunCommand(ctx, input, program, args);
  }
  std::atomic<int> count{0};
};

// The member order matters: inside moves this thread into the client namespace before the
// constructor body builds the manager, whose watcher thread then starts in that namespace as well.
struct Bench {
  testing::TunnelRig rig;
  rigs::EnterGuard inside = rig.client().Enter();
  std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
  std::unique_ptr<Manager> manager;

  explicit Bench(std::chrono::milliseconds watch = 2000ms) {
    ManagerOptions o = rig.Options(std::make_shared<testing::EngineScript>());
    o.runner = runner;
    o.watch_interval = watch;
    manager = std::make_unique<Manager>(rig.state_dir(), 61001, std::move(o));
  }
  // The manager goes while inside still holds the namespace, so its teardown commands act on the
  // rig and not on the host.
  ~Bench() { manager.reset(); }
};

// SkipWithError only marks the run and does not leave the function, so the caller has to return on
// true, before it builds a Bench.
bool Skip(benchmark::State& state) {
  if (std::string why = rigs::RigUnavailableReason(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return true;
  }
  return false;
}

void BM_ConnectToConnected(benchmark::State& state) {
  if (Skip(state)) return;
  Bench bench;
  int processes = 0;
  for (auto _ : state) {
    bench.runner->count = 0;
    auto status = bench.manager->Connect(base::Context(), testing::RigConnectArgs());
    // Read before the disconnect below, whose commands would otherwise be added to the figure.
    processes = bench.runner->count;
    if (!status.ok() || status->stage != Stage::kConnected) state.SkipWithError("connect failed");
    state.PauseTiming();
    bench.manager->Disconnect("");
    state.ResumeTiming();
  }
  state.counters["processes"] = processes;
}
// Wall time is what counts here: the work happens in child processes, whose CPU time the benchmark
// thread does not see.
BENCHMARK(BM_ConnectToConnected)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisconnectToClean(benchmark::State& state) {
  if (Skip(state)) return;
  Bench bench;
  int processes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)bench.manager->Connect(base::Context(), testing::RigConnectArgs());
    // Drops the commands of the untimed connect, so that the count covers the disconnect alone.
    bench.runner->count = 0;
    state.ResumeTiming();
    bench.manager->Disconnect("");
    processes = bench.runner->count;
  }
  state.counters["processes"] = processes;
}
BENCHMARK(BM_DisconnectToClean)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the manager's real 2-second watch interval: the figure is dominated by where in the
// interval the switch falls.
void BM_RouteSwitchToConnected(benchmark::State& state) {
  if (Skip(state)) return;
  Bench bench;
  bench.rig.AddSecondUplink();
  (void)bench.manager->Connect(base::Context(), testing::RigConnectArgs());
  bool second = false;
  int processes = 0;
  for (auto _ : state) {
    // Just after the switch the status still says connected, on the old network. Only a changed
    // identity tells a finished recovery from one that has not begun.
    const std::string before = bench.manager->Status().network_identity.value_or("");
    bench.runner->count = 0;
    second = !second;
    bench.rig.SwitchDefaultRoute(second);
    while (true) {
      StatusRecord s = bench.manager->Status();
      if (s.stage == Stage::kConnected && s.network_identity.value_or("") != before) break;
      // A recovery that gave up never reaches connected again, so without this exit the wait would
      // not end.
      if (s.stage == Stage::kError) {
        state.SkipWithError("recovery failed");
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    processes = bench.runner->count;
  }
  state.counters["processes"] = processes;
}
// The count is fixed because one iteration can last a whole watch interval. The uplinks alternate:
// second, first, second, first, second.
BENCHMARK(BM_RouteSwitchToConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace lumitrove::tunnel

BENCHMARK_MAIN();
