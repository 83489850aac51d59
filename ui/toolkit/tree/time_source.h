#pragma once

// The clock and timers the toolkit runs on: the application's scheduler (the GLib main loop,
// or the virtual scheduler a test installs).

#include <chrono>
#include <cstdint>
#include <functional>

#include "ui/async/clock.h"

namespace lumitrove::ui {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Monotonic time.
  virtual Duration Now() const = 0;
  // Runs `task` once on the main loop after `delay`; returns an id for Cancel.
  virtual uint64_t PostDelayed(Duration delay, std::function<void()> task) = 0;
  virtual void Cancel(uint64_t id) = 0;
};

// The current scheduler's clock and timers.
TimeSource& MainLoopTimeSource();

}  // namespace lumitrove::ui
