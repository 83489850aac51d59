#pragma once

// How a ping run reaches the root worker: the physical network read with a few short attempts,
// and the run's batches sent a few at a time, their replies kept for the run to read once all
// have answered.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/network_context.h"
#include "app/screens/probing/probe_batch.h"
#include "app/screens/probing/probe_result.h"
#include "ui/async/future.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

// Batches of one run that wait on the root worker at once; the helper runs only a few physical
// requests per user, and the silent sync beside the run needs one too.
inline constexpr std::size_t kParallelPingBatches = 4;

// The network a run measures on: up to three attempts of 900 ms each, 100 ms apart; the
// neutral context when none answers with a known network.
ui::Future<PhysicalNetworkContext> ReadPingContextWithRetries(
    std::function<ui::Future<PhysicalNetworkContext>()> read);

// The batches of one ping run and their replies, shared by the workers that send them.
struct PingBatchRun {
  std::vector<PingBatchRequest> batches;
  // One a batch, in order: nothing for a batch that failed or has not answered.
  std::vector<std::optional<ui::Value>> replies;
  std::size_t next = 0;
  std::size_t workers = 0;
  // Completed when the last worker ends.
  ui::Completer<void> done;

  // Every result the replies hold, measured at `answered`.
  std::map<std::string, PingProbeResult> Results(Instant answered) const;
};

using PingBatchProbe =
    std::function<ui::Future<std::optional<ui::Value>>(const PingBatchRequest& batch)>;

// One worker of a run: sends the run's next batch through `probe` until none is left.
ui::Future<void> PingBatchWorker(std::shared_ptr<PingBatchRun> run, PingBatchProbe probe);

}  // namespace lumitrove::app
