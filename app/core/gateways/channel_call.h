#pragma once

// One call on a named channel, with the three kinds of failure the gateways tell apart: nobody
// answers the channel (that part of the native side is missing from the build), the native side
// answered with an error record, or anything else (a time-out, a broken answer).

#include <exception>
#include <optional>
#include <string>

#include "ui/async/clock.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

struct ChannelOutcome {
  enum class Failure { kNone, kNoHandler, kChannelError, kOther };

  Failure failure = Failure::kNone;
  ui::Value value;   // the reply, for kNone
  std::string code;  // the error record, for kChannelError
  std::string message;
  std::exception_ptr error;  // the failure itself, for every kind but kNone

  bool ok() const { return failure == Failure::kNone; }
  // Rethrows the failure unchanged; does nothing for a reply.
  void RethrowIfFailed() const;
};

// Calls `method` on `channel`; with `limit`, a call that is not answered in time ends as kOther
// with a ui::TimeoutError (its late answer is dropped). Never fails itself.
// `messenger` outlives the call.
ui::Future<ChannelOutcome> CallChannel(ui::BinaryMessenger* messenger, std::string channel,
                                       std::string method, ui::Value arguments,
                                       std::optional<ui::Duration> limit = std::nullopt);

}  // namespace lumitrove::app
