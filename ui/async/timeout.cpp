/*
 * Races a completion against a scheduler timer for one suspended coroutine, and withdraws
 * whichever of the two is still registered when the wait ends.
 */
#include "ui/async/timeout.h"

#include <utility>

namespace lumitrove::ui::internal {

DeadlineAwaiter::DeadlineAwaiter(std::shared_ptr<StateBase> awaited, Duration limit)
    : awaited_(std::move(awaited)), limit_(limit) {}

// Covers a frame destroyed while suspended, when await_resume does not run.
DeadlineAwaiter::~DeadlineAwaiter() { Disarm(); }

bool DeadlineAwaiter::await_resume() {
  Disarm();
  // When both came due at once the result wins.
  return awaited_->completed();
}

void DeadlineAwaiter::Arm(Scheduler::Task resume) {
  Scheduler& scheduler = CurrentScheduler();
  scheduler_ = SchedulerRef(scheduler);
  timer_ = scheduler.PostDelayed(limit_, resume);
  waiter_ = awaited_->AddWaiter(std::move(resume));
}

void DeadlineAwaiter::Disarm() {
  // Zeroing the ids makes a second call, from the destructor after await_resume, do nothing.
  if (waiter_ != 0) awaited_->RemoveWaiter(std::exchange(waiter_, 0));
  const Scheduler::TimerId timer = std::exchange(timer_, 0);
  if (Scheduler* scheduler = scheduler_.get(); scheduler != nullptr && timer != 0) {
    scheduler->Cancel(timer);
  }
}

}  // namespace lumitrove::ui::internal
