#pragma once

#include <deque>
#include <memory>
#include <unordered_map>

#include "ui/async/clock.h"
#include "ui/async/scheduler.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace lumitrove::ui {

// The production scheduler: tasks and timers as sources of a GLib main context, ahead of
// redraws. Tasks run at the default priority, as every other delivery does; timers just below
// it, so a timer that came due while the loop was held waits until what was queued meanwhile
// has run. Wall time is the system clock, monotonic time GLib's (CLOCK_MONOTONIC), which its
// timers use too.
class MainLoopScheduler final : public Scheduler, private Clock {
 public:
  // Runs on `context`, the default main context when null. Only the thread that iterates the
  // context may use the scheduler.
  explicit MainLoopScheduler(GMainContext* context = nullptr);
  ~MainLoopScheduler() override;

  // The scheduler of the default main context, which the application runs on.
  static MainLoopScheduler& Default();

  const Clock& clock() const override { return *this; }
  void Post(Task task) override;
  TimerId PostDelayed(Duration delay, Task task) override;
  void Cancel(TimerId id) override;

 private:
  struct Timer;

  WallTime WallNow() const override;
  MonotonicTime MonotonicNow() const override;

  static int DispatchQueue(void* scheduler);
  static int FireTimer(void* timer);

  GMainContext* context_;
  // Ready while tasks are queued; it runs those queued when it is dispatched, so a task that
  // posts another lets the loop see input and redraws in between.
  GSource* queue_source_;
  std::deque<Task> queue_;
  std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;
  TimerId last_timer_id_ = 0;
};

}  // namespace lumitrove::ui
