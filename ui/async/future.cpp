/*
 * Handles completion and wake-up for the state that futures share with completers and coroutine
 * frames. Each wait is stored as a task with its scheduler. Publish posts those tasks in waiting
 * order, and a coroutine's task later goes through Resume, which ignores outdated suspensions.
 */
#include "ui/async/future.h"

#include <algorithm>
#include <stdexcept>

namespace lumitrove::ui {
namespace internal {

StateBase::~StateBase() {
  if (frame_) std::exchange(frame_, nullptr).destroy();
}

std::uint64_t StateBase::AddWaiter(Scheduler::Task task) {
  Scheduler& scheduler = CurrentScheduler();
  if (completed_) {
    scheduler.Post(std::move(task));
    // Stored waiters get ids from 1 up, so 0 tells the awaiter there is nothing to withdraw.
    return 0;
  }
  waiters_.push_back(Waiter{++last_waiter_id_, SchedulerRef(scheduler), std::move(task)});
  return last_waiter_id_;
}

void StateBase::RemoveWaiter(std::uint64_t id) {
  auto it = std::find_if(waiters_.begin(), waiters_.end(),
                         [id](const Waiter& waiter) { return waiter.id == id; });
  if (it != waiters_.end()) waiters_.erase(it);
}

void StateBase::Resume(const std::shared_ptr<StateBase>& state, std::uint64_t suspension) {
  if (!state->frame_ || !state->suspended_ || state->suspension_ != suspension) return;
  state->suspended_ = false;
  state->frame_.resume();
}

void StateBase::ReleaseFinishedFrame() {
  // Forgotten before publishing: FinalAwaiter destroys the frame itself, and the destructor must
  // not do it again.
  frame_ = nullptr;
  suspended_ = false;
  Publish();
}

void StateBase::ThrowIfCompleted() const {
  if (completed_) throw std::logic_error("future completed twice");
}

void StateBase::Publish() {
  completed_ = true;
  std::vector<Waiter> waiters = std::exchange(waiters_, {});
  for (Waiter& waiter : waiters) {
    // A waiter whose scheduler has shut down is never resumed.
    if (Scheduler* scheduler = waiter.scheduler.get()) scheduler->Post(std::move(waiter.task));
  }
}

}  // namespace internal

Future<void> MakeReadyFuture() {
  Completer<void> completer;
  completer.Complete();
  return completer.future();
}

}  // namespace lumitrove::ui
