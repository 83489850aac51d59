#pragma once

// The latency probe on the `lumitrove/ping` channel: the root worker measures one batch, and a
// batch the application gave up on is cancelled, so the worker stops sending echoes for it.

#include <optional>
#include <string>

#include "app/screens/probing/probe_batch.h"
#include "ui/async/future.h"
#include "ui/engine/method_channel.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

class NativePingController {
 public:
  // `channel` is the `lumitrove/ping` channel and outlives every call started on it.
  explicit NativePingController(ui::MethodChannel& channel) : channel_(channel) {}

  // The reply, or nothing after any failure (time-out at 8 seconds, channel error, no handler),
  // in which case the batch has been cancelled.
  ui::Future<std::optional<ui::Value>> ProbeLocations(PingBatchRequest request);
  // Asks the worker to stop the batch; waits 300 ms at most, ignores every failure.
  ui::Future<void> Cancel(std::string request_id);

 private:
  ui::MethodChannel& channel_;
};

}  // namespace lumitrove::app
