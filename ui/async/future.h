#pragma once

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/async/scheduler.h"

// Futures are the application's one way to wait. A function returning Future<T> is a coroutine
// that runs at once, up to its first suspension, and hands back a Future that many may await. A
// Future keeps its operation alive: when the last one (and the scheduler's hold, see Spawn and
// Timeout) is dropped while the coroutine is suspended, its frame is destroyed, which cancels
// whatever it was waiting on. Awaiters are resumed from the scheduler's queue, never inside the
// call that completed the future; awaiting a future that has already completed goes on at once.

namespace lumitrove::ui {

template <typename T>
class Future;

namespace internal {

// The shared part of one operation: its outcome, the tasks waiting for it and, for a coroutine,
// its frame.
class StateBase {
 public:
  StateBase() = default;
  StateBase(const StateBase&) = delete;
  StateBase& operator=(const StateBase&) = delete;
  // Destroys the frame of a coroutine that has not finished, so its pending wait is withdrawn.
  ~StateBase();

  bool completed() const { return completed_; }
  const std::exception_ptr& error() const { return error_; }

  // Queues `task` on the current scheduler once the outcome is known (at once when it is).
  // Returns the id RemoveWaiter takes.
  std::uint64_t AddWaiter(Scheduler::Task task);
  void RemoveWaiter(std::uint64_t id);

  void AdoptFrame(std::coroutine_handle<> frame) { frame_ = frame; }
  // Marks the frame suspended and returns the token that resumes it from this suspension.
  std::uint64_t Suspend() {
    suspended_ = true;
    return ++suspension_;
  }
  // Resumes the frame when it is still suspended at `suspension`; a stale or second wake-up of
  // the same suspension does nothing. The caller's reference keeps the state (and so the frame)
  // alive while the coroutine runs, even when the coroutine drops the last Future to itself.
  static void Resume(const std::shared_ptr<StateBase>& state, std::uint64_t suspension);
  // The coroutine has reached its end: the frame is the caller's to destroy, and the outcome is
  // published.
  void ReleaseFinishedFrame();

 protected:
  void ThrowIfCompleted() const;
  void SetError(std::exception_ptr error) { error_ = std::move(error); }
  void RethrowIfFailed() const {
    if (error_ != nullptr) std::rethrow_exception(error_);
  }
  // Completes the state and queues every waiter.
  void Publish();

 private:
  struct Waiter {
    std::uint64_t id;
    SchedulerRef scheduler;
    Scheduler::Task task;
  };

  std::coroutine_handle<> frame_;
  std::uint64_t suspension_ = 0;
  bool suspended_ = false;
  bool completed_ = false;
  std::exception_ptr error_;
  std::uint64_t last_waiter_id_ = 0;
  std::vector<Waiter> waiters_;
};

template <typename T>
class State : public StateBase {
 public:
  // A coroutine's co_return: held until the frame finishes.
  void SetValue(T value) { value_.emplace(std::move(value)); }
  void SetFailure(std::exception_ptr error) { SetError(std::move(error)); }

  void Complete(T value) {
    ThrowIfCompleted();
    value_.emplace(std::move(value));
    Publish();
  }
  void Fail(std::exception_ptr error) {
    ThrowIfCompleted();
    SetError(std::move(error));
    Publish();
  }
  // The outcome for one awaiter. `take` moves the value out: only when nobody else can see it.
  T Get(bool take) {
    RethrowIfFailed();
    if (take) return std::move(*value_);
    return *value_;
  }

 private:
  std::optional<T> value_;
};

template <>
class State<void> : public StateBase {
 public:
  void SetFailure(std::exception_ptr error) { SetError(std::move(error)); }

  void Complete() {
    ThrowIfCompleted();
    Publish();
  }
  void Fail(std::exception_ptr error) {
    ThrowIfCompleted();
    SetError(std::move(error));
    Publish();
  }
  void Get(bool /*take*/) { RethrowIfFailed(); }
};

// Reaches the state behind a Future for the runtime's own operations.
struct Access {
  template <typename T>
  static const std::shared_ptr<State<T>>& StateOf(const Future<T>& future) {
    return future.state_;
  }
  template <typename T>
  static Future<T> FromState(std::shared_ptr<State<T>> state) {
    return Future<T>(std::move(state));
  }
};

// The end of every coroutine: publish the outcome, then free the frame at once, so a finished
// operation that is kept (a completed pending call) holds only its outcome.
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> frame) noexcept {
    std::shared_ptr<StateBase> state = frame.promise().state();
    state->ReleaseFinishedFrame();
    frame.destroy();
  }
  void await_resume() const noexcept {}
};

class PromiseBase {
 public:
  std::suspend_never initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }

  // The running coroutine's state; alive for as long as the coroutine runs.
  std::shared_ptr<StateBase> state() const { return state_.lock(); }
  // Suspends this coroutine and returns the task that resumes it; awaiters hand it to whatever
  // wakes them. It holds no reference: a coroutine dropped meanwhile is not resumed.
  Scheduler::Task PrepareResume() const {
    const std::uint64_t suspension = state()->Suspend();
    return [state = state_, suspension] {
      if (std::shared_ptr<StateBase> locked = state.lock()) StateBase::Resume(locked, suspension);
    };
  }

 protected:
  std::weak_ptr<StateBase> state_;
};

template <typename T>
class Promise : public PromiseBase {
 public:
  Future<T> get_return_object() {
    auto state = std::make_shared<State<T>>();
    state->AdoptFrame(std::coroutine_handle<Promise>::from_promise(*this));
    state_ = state;
    typed_ = state.get();
    return Access::FromState(std::move(state));
  }
  void return_value(T value) { typed_->SetValue(std::move(value)); }
  void unhandled_exception() { typed_->SetFailure(std::current_exception()); }

 private:
  State<T>* typed_ = nullptr;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Future<void> get_return_object();
  void return_void() const {}
  void unhandled_exception() { typed_->SetFailure(std::current_exception()); }

 private:
  State<void>* typed_ = nullptr;
};

// Only the runtime's own coroutines can be suspended by its awaiters: they need the promise's
// state to resume safely.
template <typename P>
concept RuntimePromise = std::derived_from<P, PromiseBase>;

template <typename T>
class FutureAwaiter {
 public:
  explicit FutureAwaiter(std::shared_ptr<State<T>> awaited) : awaited_(std::move(awaited)) {}
  FutureAwaiter(const FutureAwaiter&) = delete;
  FutureAwaiter& operator=(const FutureAwaiter&) = delete;
  ~FutureAwaiter() {
    if (waiter_ != 0) awaited_->RemoveWaiter(waiter_);
  }

  bool await_ready() const noexcept { return awaited_->completed(); }
  template <RuntimePromise P>
  void await_suspend(std::coroutine_handle<P> awaiting) {
    waiter_ = awaited_->AddWaiter(awaiting.promise().PrepareResume());
  }
  T await_resume() {
    waiter_ = 0;
    return awaited_->Get(awaited_.use_count() == 1);
  }

 private:
  std::shared_ptr<State<T>> awaited_;
  std::uint64_t waiter_ = 0;
};

}  // namespace internal

// One asynchronous operation's outcome: a value (none for Future<void>) or an error. Copies
// share the operation; `co_await` gives each awaiter its own copy of the value, or rethrows the
// error. Copy or move a Future into the coroutines that await it; never keep a reference to one.
template <typename T>
class [[nodiscard]] Future {
 public:
  using promise_type = internal::Promise<T>;

  bool is_completed() const { return state_->completed(); }

  internal::FutureAwaiter<T> operator co_await() const& {
    return internal::FutureAwaiter<T>(state_);
  }
  internal::FutureAwaiter<T> operator co_await() && {
    return internal::FutureAwaiter<T>(std::move(state_));
  }

  // Two futures are equal when they are the same operation.
  bool operator==(const Future&) const = default;

 private:
  friend struct internal::Access;
  explicit Future(std::shared_ptr<internal::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::State<T>> state_;
};

inline Future<void> internal::Promise<void>::get_return_object() {
  auto state = std::make_shared<State<void>>();
  state->AdoptFrame(std::coroutine_handle<Promise>::from_promise(*this));
  state_ = state;
  typed_ = state.get();
  return Access::FromState(std::move(state));
}

// Completes a future by hand: the bridge from callbacks (a channel's reply) and the form of a
// pending operation that several flows share. Copies complete the same future.
template <typename T>
class Completer {
 public:
  Completer() : state_(std::make_shared<internal::State<T>>()) {}

  Future<T> future() const { return internal::Access::FromState(state_); }
  bool is_completed() const { return state_->completed(); }

  // Complete(value), or Complete() for Completer<void>. Completing twice, in either way, throws
  // std::logic_error: a second outcome would be lost silently.
  template <typename... Value>
  void Complete(Value&&... value) {
    state_->Complete(std::forward<Value>(value)...);
  }
  void CompleteError(std::exception_ptr error) { state_->Fail(std::move(error)); }

  bool operator==(const Completer&) const = default;

 private:
  std::shared_ptr<internal::State<T>> state_;
};

// Futures that are complete from the start.
template <typename T>
Future<std::decay_t<T>> MakeReadyFuture(T&& value) {
  Completer<std::decay_t<T>> completer;
  completer.Complete(std::forward<T>(value));
  return completer.future();
}
Future<void> MakeReadyFuture();
template <typename T>
Future<T> MakeFailedFuture(std::exception_ptr error) {
  Completer<T> completer;
  completer.CompleteError(std::move(error));
  return completer.future();
}

}  // namespace lumitrove::ui
