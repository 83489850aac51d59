/*
 * Builds one-shot and periodic timers on the scheduler's single-shot delayed tasks. The Timer owns
 * a shared core and the scheduled task holds it weakly, so a task that outlives its Timer finds
 * nothing to run. A periodic timer is a one-shot that Fire arms again on each tick, before it
 * calls the callback.
 */
#include "ui/async/timer.h"

#include <stdexcept>
#include <utility>

#include "ui/async/scheduler.h"

namespace lumitrove::ui {

struct Timer::Core {
  internal::SchedulerRef scheduler;
  Scheduler::TimerId id = 0;
  // Zero for a one-shot timer.
  Duration period{};
  MonotonicTime due;
  std::function<void()> callback;
  bool active = true;
};

Timer Timer::OneShot(Duration delay, std::function<void()> callback) {
  Scheduler& scheduler = CurrentScheduler();
  auto core = std::make_shared<Core>();
  core->scheduler = internal::SchedulerRef(scheduler);
  core->due = scheduler.clock().MonotonicNow() + delay;
  core->callback = std::move(callback);
  Arm(core);
  return Timer(std::move(core));
}

Timer Timer::Periodic(Duration period, std::function<void()> callback) {
  if (period <= Duration::zero()) throw std::invalid_argument("timer period must be positive");
  Timer timer = OneShot(period, std::move(callback));
  // Setting this after arming is in time, because Fire reads it when the task runs, later, from
  // the scheduler's loop.
  timer.core_->period = period;
  return timer;
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    Cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

Timer::~Timer() { Cancel(); }

void Timer::Cancel() {
  if (core_ == nullptr || !core_->active) return;
  core_->active = false;
  // The id is 0 while a one-shot's callback runs, so there is no task left to cancel.
  if (Scheduler* scheduler = core_->scheduler.get(); scheduler != nullptr && core_->id != 0) {
    scheduler->Cancel(std::exchange(core_->id, 0));
  }
}

bool Timer::is_active() const {
  return core_ != nullptr && core_->active && core_->scheduler.get() != nullptr;
}

void Timer::Arm(const std::shared_ptr<Core>& core) {
  Scheduler* scheduler = core->scheduler.get();
  if (scheduler == nullptr) return;
  core->id = scheduler->PostDelayed(core->due - scheduler->clock().MonotonicNow(),
                                    [weak = std::weak_ptr<Core>(core)] { Fire(weak); });
}

void Timer::Fire(const std::weak_ptr<Core>& weak) {
  // Held for the whole callback, which may drop the Timer that owns the core.
  std::shared_ptr<Core> core = weak.lock();
  if (core == nullptr || !core->active) return;
  core->id = 0;
  if (core->period > Duration::zero()) {
    Scheduler* scheduler = core->scheduler.get();
    if (scheduler == nullptr) return;
    const MonotonicTime now = scheduler->clock().MonotonicNow();
    // Counting from the due time, not from now, keeps lateness from adding up. With a 1 s period,
    // a tick due at 3 s that runs at 3.2 s is next due at 4 s; if it runs at 5.5 s, 4 s has passed
    // and the next is due at 6.5 s.
    core->due += core->period;
    if (core->due <= now) core->due = now + core->period;
    // Armed before the callback, so that the callback can cancel the next tick and an exception
    // from it does not end the series.
    Arm(core);
  } else {
    core->active = false;
  }
  core->callback();
}

}  // namespace lumitrove::ui
