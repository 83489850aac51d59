#pragma once

#include <memory>

#include "ui/async/clock.h"
#include "ui/async/errors.h"
#include "ui/async/future.h"

namespace lumitrove::ui {

namespace internal {

// Waits until `awaited` completes or `limit` passes, whichever comes first; gives whether it
// completed.
class DeadlineAwaiter {
 public:
  DeadlineAwaiter(std::shared_ptr<StateBase> awaited, Duration limit);
  DeadlineAwaiter(const DeadlineAwaiter&) = delete;
  DeadlineAwaiter& operator=(const DeadlineAwaiter&) = delete;
  ~DeadlineAwaiter();

  bool await_ready() const noexcept { return awaited_->completed(); }
  template <RuntimePromise P>
  void await_suspend(std::coroutine_handle<P> awaiting) {
    Arm(awaiting.promise().PrepareResume());
  }
  bool await_resume();

 private:
  // The completion and the timer share one resumption; whichever comes second finds the
  // coroutine no longer suspended there.
  void Arm(Scheduler::Task resume);
  void Disarm();

  std::shared_ptr<StateBase> awaited_;
  Duration limit_;
  std::uint64_t waiter_ = 0;
  SchedulerRef scheduler_;
  Scheduler::TimerId timer_ = 0;
};

}  // namespace internal

// `operation`'s outcome if it completes within `limit`, else a TimeoutError. An operation that
// runs past its limit is not cancelled: the current scheduler keeps it until it ends, and its
// late value or error is dropped. Dropping the returned future before the limit drops the
// operation with it.
template <typename T>
Future<T> Timeout(Future<T> operation, Duration limit) {
  const bool completed =
      co_await internal::DeadlineAwaiter(internal::Access::StateOf(operation), limit);
  if (!completed) {
    internal::Detach(internal::Access::StateOf(operation), /*report_error=*/false);
    throw TimeoutError(limit);
  }
  co_return co_await std::move(operation);
}

}  // namespace lumitrove::ui
