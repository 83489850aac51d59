#pragma once

#include "ui/async/clock.h"
#include "ui/async/future.h"

namespace lumitrove::ui {

// Completes `delay` from now by the current scheduler's clock. Dropping the future before then
// cancels its timer.
Future<void> Sleep(Duration delay);

}  // namespace lumitrove::ui
