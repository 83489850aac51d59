/*
 * Suspends a coroutine on a one-shot timer of the current scheduler. The awaiter holds the timer's
 * id while it waits and clears it on resumption, so destroying a suspended frame cancels the timer
 * and a finished sleep has nothing to cancel.
 */
#include "ui/async/sleep.h"

namespace lumitrove::ui {
namespace {

class TimerAwaiter {
 public:
  explicit TimerAwaiter(Duration delay) : delay_(delay) {}
  TimerAwaiter(const TimerAwaiter&) = delete;
  TimerAwaiter& operator=(const TimerAwaiter&) = delete;
  ~TimerAwaiter() {
    if (Scheduler* scheduler = scheduler_.get(); scheduler != nullptr && timer_ != 0) {
      scheduler->Cancel(timer_);
    }
  }

  bool await_ready() const noexcept { return false; }
  template <internal::RuntimePromise P>
  void await_suspend(std::coroutine_handle<P> sleeping) {
    Scheduler& scheduler = CurrentScheduler();
    // Turns null at shutdown, so a frame that outlives the scheduler skips the cancel.
    scheduler_ = internal::SchedulerRef(scheduler);
    timer_ = scheduler.PostDelayed(delay_, sleeping.promise().PrepareResume());
  }
  void await_resume() noexcept { timer_ = 0; }

 private:
  Duration delay_;
  internal::SchedulerRef scheduler_;
  Scheduler::TimerId timer_ = 0;
};

}  // namespace

Future<void> Sleep(Duration delay) { co_await TimerAwaiter(delay); }

}  // namespace lumitrove::ui
