/*
 * Simulates an event loop whose time stands still until a test drives it. Posted tasks wait in a
 * queue and delayed ones in a map sorted by due time and id, with a second map from id to due time
 * so that a timer can be cancelled by id alone. Advance alternates between the two: it drains the
 * queue, runs one timer, then drains the queue again.
 */
#include "ui/async/testing/virtual_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace lumitrove::ui::testing {

const WallTime VirtualScheduler::kDefaultWallStart = WallTime(std::chrono::seconds(1735689600));

VirtualScheduler::VirtualScheduler(WallTime wall_start)
    : wall_start_(wall_start), start_(std::chrono::hours(1000)), now_(start_) {}

VirtualScheduler::~VirtualScheduler() { ShutDown(); }

WallTime VirtualScheduler::WallNow() const {
  return wall_start_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void VirtualScheduler::Post(Task task) {
  if (is_shut_down()) return;
  queue_.push_back(std::move(task));
}

Scheduler::TimerId VirtualScheduler::PostDelayed(Duration delay, Task task) {
  // Ids start at 1, so 0 can stand for "no timer".
  if (is_shut_down()) return 0;
  const TimerId id = ++last_timer_id_;
  // A negative delay counts as zero, so a due time is not earlier than now.
  const MonotonicTime due = now_ + std::max(delay, Duration::zero());
  timers_.emplace(std::pair(due, id), std::move(task));
  due_.emplace(id, due);
  return id;
}

void VirtualScheduler::Cancel(TimerId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return;
  timers_.erase(std::pair(it->second, id));
  due_.erase(it);
}

void VirtualScheduler::RunQueued() {
  CheckNotRunning("RunQueued");
  running_ = true;
  while (!queue_.empty()) {
    // Moved out before it runs, since the task may itself post to the queue.
    Task task = std::move(queue_.front());
    queue_.pop_front();
    RunTask(task);
  }
  running_ = false;
}

void VirtualScheduler::Advance(Duration duration) {
  CheckNotRunning("Advance");
  const MonotonicTime target = now_ + std::max(duration, Duration::zero());
  RunQueued();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    // Taken out of both maps before it runs, so a task that cancels its own id finds nothing to
    // erase.
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    due_.erase(node.key().second);
    running_ = true;
    RunTask(node.mapped());
    running_ = false;
    RunQueued();
  }
  // The last timer may have been due before the target: with one due at 2 s, Advance(5s) still
  // ends at 5 s.
  now_ = target;
}

void VirtualScheduler::CheckNotRunning(const char* operation) const {
  // Driving the scheduler from inside one of its own tasks would resume coroutines re-entrantly.
  if (running_) {
    std::fprintf(stderr, "VirtualScheduler::%s called from inside a task\n", operation);
    std::abort();
  }
}

}  // namespace lumitrove::ui::testing
