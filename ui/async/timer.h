#pragma once

#include <functional>
#include <memory>

#include "ui/async/clock.h"

namespace lumitrove::ui {

// A cancellable timer of the current scheduler, for the application's delayed and periodic
// work (polling, scheduled checks). The callback runs from the scheduler's loop; an exception
// that escapes it goes to the error reporter. Destroying, reassigning or cancelling the Timer
// stops it, also from inside its own callback. Work that must wait belongs in the callback's
// own spawned coroutine.
class Timer {
 public:
  // A timer that is not running.
  Timer() = default;
  // Runs `callback` once, `delay` from now.
  static Timer OneShot(Duration delay, std::function<void()> callback);
  // Runs `callback` every `period` (which must be positive), first `period` from now. Ticks keep
  // their cadence; ticks the loop missed altogether are skipped, not run in a burst.
  static Timer Periodic(Duration period, std::function<void()> callback);

  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer();

  void Cancel();
  // Whether the callback is still due: false once a one-shot timer has fired or any was
  // cancelled.
  bool is_active() const;

 private:
  struct Core;
  static void Arm(const std::shared_ptr<Core>& core);
  static void Fire(const std::weak_ptr<Core>& weak);

  explicit Timer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  std::shared_ptr<Core> core_;
};

}  // namespace lumitrove::ui
