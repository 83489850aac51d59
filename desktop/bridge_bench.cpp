// What a relayed channel call costs the host, side by side: converting arguments and results,
// and a whole round trip through the bridge to the scripted echo broker and to the real broker.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "desktop/channel_values.h"
#include "desktop/native_bridge.h"
#include "ui/engine/standard_codec.h"

namespace lumitrove::desktop {
namespace {

// A status record as the home screen reads it every second.
ui::Value StatusArgs() {
  return ui::Value(
      ui::ValueMap{{ui::Value("profileId"), ui::Value("p-0123456789")},
                   {ui::Value("requestId"), ui::Value("r-42")},
                   {ui::Value("isProbe"), ui::Value(false)},
                   {ui::Value("routes"), ui::Value(ui::ValueList(8, ui::Value("0.0.0.0/0")))}});
}

// Measures one argument record going through the binary codec to JSON and back to a channel value,
// with no broker or bridge involved.
void BM_ArgumentsToJsonAndBack(benchmark::State& state) {
  ui::Value args = StatusArgs();
  for (auto _ : state) {
    ui::Bytes bytes = ui::EncodeValue(args);
    auto decoded = ui::DecodeValue(bytes);
    auto json = ChannelValueToJson(&*decoded);
    auto back = JsonToChannelValue(*json);
    // Marks the result as used, so the optimizer cannot drop the conversions being timed.
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ArgumentsToJsonAndBack);

// Stands in for the GTK main loop: any thread may post work, and the benchmark's thread runs it
// one item at a time.
class Loop {
 public:
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
      cv_.notify_one();
    };
  }
  void RunOne() {
    std::unique_lock lock(mu_);
    // Blocks until something is posted; the predicate also covers work queued before the wait
    // began.
    cv_.wait(lock, [this] { return !queue_.empty(); });
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked before the work runs, because the work may post again and would otherwise deadlock
    // on the same mutex.
    lock.unlock();
    work();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Times calls one after another, each iteration waiting for its own reply. The home directory is
// redirected before the bridge exists, so that a broker started by it inherits the temporary one.
void RoundTrips(benchmark::State& state, const char* broker, const char* method,
                const rpc::RawJson& args) {
  auto home =
      std::filesystem::temp_directory_path() / ("bridge-bench-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  // Declared before the bridge, hence destroyed after it, as the poster keeps a pointer to this
  // loop.
  Loop loop;
  BridgeCallbacks callbacks;
  callbacks.post = loop.Poster();
  NativeBridge bridge(std::move(callbacks), broker, std::nullopt);
  for (auto _ : state) {
    bool done = false;
    // The callback writes to a local by reference; this holds because the iteration does not end
    // before the reply has arrived.
    bridge.Call("lumitrove/vpn", method, args, [&done](BridgeReply) { done = true; });
    while (!done) loop.RunOne();
  }
  bridge.Shutdown();
  std::filesystem::remove_all(home);
}

void BM_RoundTripScriptedBroker(benchmark::State& state) {
  RoundTrips(state, LUMITROVE_SCRIPTED_BROKER, "status", rpc::RawJson{"null"});
}
// Wall time, because the work is partly done in another process, which this thread's CPU time
// would leave out.
BENCHMARK(BM_RoundTripScriptedBroker)->UseRealTime();

void BM_RoundTripRealBroker(benchmark::State& state) {
  // The argument is raw JSON, so the inner quotes belong to it and make it a JSON string.
  RoundTrips(state, LUMITROVE_BROKER_BINARY, "configFingerprint", rpc::RawJson{"\"[Interface]\""});
}
BENCHMARK(BM_RoundTripRealBroker)->UseRealTime();

}  // namespace
}  // namespace lumitrove::desktop

BENCHMARK_MAIN();
