#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace lumitrove::base {

namespace detail {
struct ContextNode;
}

// The deadline and cancellation of one operation, taken by every blocking call.
//
// Contexts form a tree: a child ends when its parent ends, when it is cancelled itself, or when
// its own deadline passes, whichever comes first. A default-constructed Context is the background:
// it never ends. Copies share the same node. Waits wake promptly when the context ends: poll
// WaitFd() together with the descriptor waited on, or register a callback with OnDone().
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs a callback registered with OnDone() until it is destroyed. Destroying it while the
  // callback runs on another thread waits for the callback to finish.
  class Subscription {
   public:
    Subscription() = default;

   private:
    friend class Context;
    std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
  };

  Context() = default;
  static Context Background() { return Context(); }

  [[nodiscard]] Context WithCancel() const;
  [[nodiscard]] Context WithTimeout(Clock::duration timeout) const;

  // Ends this context and its descendants with Error::Canceled(). No effect on the background.
  void Cancel() const;

  // True once cancelled or past the deadline. It only looks: the callbacks of a passed deadline
  // run on the timer thread, so Done() may be called under a lock that a callback takes.
  bool Done() const;
  // Why the context ended: Error::Canceled() or Error::DeadlineExceeded(). Only meaningful once
  // Done() is true.
  Error Err() const;
  // The earliest deadline on the way to the root, if any.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero when passed), or nullopt without one.
  std::optional<Clock::duration> Remaining() const;

  // An eventfd that becomes readable once the context has ended. Owned by the context.
  int WaitFd() const;

  // Calls fn once when the context ends: on the thread that cancels it, on the timer thread when
  // its deadline passes (shortly after Done() turns true), or at once on this thread if it has
  // already ended; never if the returned Subscription is destroyed first.
  [[nodiscard]] Subscription OnDone(std::function<void()> fn) const;

  // Sleeps for the duration or until the context ends. Returns false when the context ended.
  bool SleepFor(Clock::duration duration) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextNode> node) : node_(std::move(node)) {}
  Context MakeChild(std::optional<Clock::time_point> deadline) const;

  std::shared_ptr<detail::ContextNode> node_;  // null for the background
};

}  // namespace lumitrove::base
