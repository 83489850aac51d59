#pragma once

#include "ui/async/future.h"

namespace lumitrove::ui {

// Lets `operation` run to its end with nobody awaiting it (fire and forget). The current
// scheduler keeps it alive until then, or destroys it when the scheduler shuts down first. An
// error that escapes it goes to the error reporter (error_reporter.h), from the scheduler's loop.
template <typename T>
void Spawn(Future<T> operation) {
  internal::Detach(internal::Access::StateOf(operation), /*report_error=*/true);
}

}  // namespace lumitrove::ui
