/*
 * Reads the physical network with bounded retries, then lets several workers drain one shared
 * PingBatchRun. The workers coordinate through its `next` and `workers` counters, and Results
 * turns the stored replies into one map.
 */
#include "app/screens/probing/ping_run.h"

#include <chrono>
#include <utility>

#include "ui/async/sleep.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kContextAttemptLimit = 900ms;
constexpr auto kContextRetryPause = 100ms;
constexpr int kContextAttempts = 3;

}  // namespace

ui::Future<PhysicalNetworkContext> ReadPingContextWithRetries(
    std::function<ui::Future<PhysicalNetworkContext>()> read) {
  for (int attempt = 1; attempt <= kContextAttempts; ++attempt) {
    PhysicalNetworkContext context;
    try {
      context = co_await ui::Timeout(read(), kContextAttemptLimit);
    } catch (...) {
    }
    // An attempt that threw or timed out leaves the context as constructed, so it is judged here
    // like an answer without a known network.
    if (context.IsKnown()) co_return context;
    if (attempt < kContextAttempts) co_await ui::Sleep(kContextRetryPause);
  }
  co_return PhysicalNetworkContext{};
}

std::map<std::string, PingProbeResult> PingBatchRun::Results(Instant answered) const {
  std::map<std::string, PingProbeResult> results;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    if (!replies[i]) continue;
    results.merge(batches[i].ResultsFrom(*replies[i], answered));
  }
  return results;
}

// Needs `replies` as long as `batches`, and `workers` set to the number of workers started.
ui::Future<void> PingBatchWorker(std::shared_ptr<PingBatchRun> run, PingBatchProbe probe) {
  while (run->next < run->batches.size()) {
    // Claimed before the first suspension, so workers interleaving at `co_await` take different
    // batches.
    const std::size_t index = run->next++;
    std::optional<ui::Value> reply = co_await probe(run->batches[index]);
    run->replies[index] = std::move(reply);
  }
  if (--run->workers == 0 && !run->done.is_completed()) run->done.Complete();
}

}  // namespace lumitrove::app
