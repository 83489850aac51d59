#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/async/clock.h"

namespace lumitrove::ui {

class TaskGroup;

namespace internal {
class StateBase;
class SchedulerRef;
void Detach(std::shared_ptr<StateBase> state, bool report_error);
}  // namespace internal

// Runs the application's work on its one event loop: tasks queued in order, and tasks after a
// delay. Everything is called on the loop's own thread. A scheduler also keeps alive the work
// that nobody awaits (spawned operations, operations that ran past their time-out) and destroys
// it when it shuts down, so no coroutine is resumed once its scheduler is gone.
class Scheduler {
 public:
  using Task = std::function<void()>;
  // 0 is never a timer's id.
  using TimerId = std::uint64_t;

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  virtual ~Scheduler();

  // The clock whose monotonic time the delays of this scheduler are measured on.
  virtual const Clock& clock() const = 0;
  // Runs `task` from the loop after the tasks queued before it; never inside this call.
  virtual void Post(Task task) = 0;
  // Runs `task` once, `delay` from now (a negative delay counts as none).
  virtual TimerId PostDelayed(Duration delay, Task task) = 0;
  // Forgets a timer that has not fired; an id that fired or was cancelled is ignored.
  virtual void Cancel(TimerId id) = 0;

 protected:
  Scheduler();
  // Every subclass calls this first in its destructor: from here on the scheduler refuses new
  // work, and the work it kept alive is destroyed while the subclass still exists.
  void ShutDown();
  bool is_shut_down() const { return alive_ == nullptr; }
  // Runs one task; an exception that escapes it goes to the error reporter.
  static void RunTask(Task& task);

 private:
  friend class internal::SchedulerRef;
  friend void internal::Detach(std::shared_ptr<internal::StateBase> state, bool report_error);

  // Expires when the scheduler shuts down; SchedulerRef watches it.
  std::shared_ptr<const int> alive_;
  std::unique_ptr<TaskGroup> kept_;
};

namespace internal {

// A pointer to a scheduler that turns null once the scheduler has shut down, for the awaiters
// and timers that may outlive it.
class SchedulerRef {
 public:
  SchedulerRef() = default;
  explicit SchedulerRef(Scheduler& scheduler) : scheduler_(&scheduler), alive_(scheduler.alive_) {}

  Scheduler* get() const { return alive_.expired() ? nullptr : scheduler_; }

 private:
  Scheduler* scheduler_ = nullptr;
  std::weak_ptr<const int> alive_;
};

}  // namespace internal

// The scheduler the application's work goes to: the one a ScopedScheduler installed, else the
// GLib main loop of the default main context.
Scheduler& CurrentScheduler();
const Clock& CurrentClock();

// Makes `scheduler` current for the lifetime of this object (tests install a virtual one).
class ScopedScheduler {
 public:
  explicit ScopedScheduler(Scheduler& scheduler);
  ~ScopedScheduler();
  ScopedScheduler(const ScopedScheduler&) = delete;
  ScopedScheduler& operator=(const ScopedScheduler&) = delete;

 private:
  internal::SchedulerRef previous_;
};

}  // namespace lumitrove::ui
