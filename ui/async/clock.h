#pragma once

#include <chrono>

namespace lumitrove::ui {

// Every wait and timer of the application is measured in this unit; chrono converts coarser
// durations (seconds, milliseconds) implicitly.
using Duration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

// The application's source of time. Wall time dates records and postponements; monotonic time
// measures waits and drives timers, so a change of the system clock moves neither.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime WallNow() const = 0;
  virtual MonotonicTime MonotonicNow() const = 0;
};

}  // namespace lumitrove::ui
