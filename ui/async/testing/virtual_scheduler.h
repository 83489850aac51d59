#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "ui/async/clock.h"
#include "ui/async/scheduler.h"

namespace lumitrove::ui::testing {

// A scheduler in virtual time for tests: nothing runs until the test says so. Time moves only
// in Advance, which runs every timer that comes due in the order of its due time (timers due at
// the same instant in the order they were started) and, after each one, every task queued
// meanwhile. Install it with ScopedScheduler.
class VirtualScheduler final : public Scheduler, public Clock {
 public:
  // Wall time starts at `wall_start`; monotonic time at an arbitrary fixed instant.
  explicit VirtualScheduler(WallTime wall_start = kDefaultWallStart);
  ~VirtualScheduler() override;

  // 2025-01-01 00:00:00 UTC.
  static const WallTime kDefaultWallStart;

  const Clock& clock() const override { return *this; }
  WallTime WallNow() const override;
  MonotonicTime MonotonicNow() const override { return now_; }

  void Post(Task task) override;
  TimerId PostDelayed(Duration delay, Task task) override;
  void Cancel(TimerId id) override;

  // Runs the queued tasks, and those they queue, without moving time.
  void RunQueued();
  // Moves time on by `duration`, running what comes due on the way.
  void Advance(Duration duration);

  std::size_t queued_tasks() const { return queue_.size(); }
  std::size_t pending_timers() const { return timers_.size(); }

 private:
  void CheckNotRunning(const char* operation) const;

  WallTime wall_start_;
  MonotonicTime start_;
  MonotonicTime now_;
  std::deque<Task> queue_;
  // Ordered by due time, then by id, which grows with every timer started.
  std::map<std::pair<MonotonicTime, TimerId>, Task> timers_;
  std::unordered_map<TimerId, MonotonicTime> due_;
  TimerId last_timer_id_ = 0;
  bool running_ = false;
};

}  // namespace lumitrove::ui::testing
