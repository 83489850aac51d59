#pragma once

// The clock and timers the toolkit runs on: the GLib main loop in the application, virtual
// time in tests. (Kept behind this small interface so the application's scheduler can take
// its place.)

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumitrove::ui {

using Duration = std::chrono::microseconds;

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Monotonic time.
  virtual Duration Now() const = 0;
  // Runs `task` once on the main loop after `delay`; returns an id for Cancel.
  virtual uint64_t PostDelayed(Duration delay, std::function<void()> task) = 0;
  virtual void Cancel(uint64_t id) = 0;
};

// The main loop's clock and timers.
TimeSource& MainLoopTimeSource();

}  // namespace lumitrove::ui
