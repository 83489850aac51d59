#include "ui/toolkit/tree/time_source.h"

#include "ui/async/scheduler.h"

namespace lumitrove::ui {
namespace {

// The application's scheduler: the GLib main loop, or the virtual one a test installed, so the
// toolkit's timers and the application's coroutines share one clock.
class SchedulerTimeSource final : public TimeSource {
 public:
  Duration Now() const override {
    return std::chrono::duration_cast<Duration>(CurrentClock().MonotonicNow().time_since_epoch());
  }
  uint64_t PostDelayed(Duration delay, std::function<void()> task) override {
    return CurrentScheduler().PostDelayed(delay, std::move(task));
  }
  void Cancel(uint64_t id) override { CurrentScheduler().Cancel(id); }
};

}  // namespace

TimeSource& MainLoopTimeSource() {
  static SchedulerTimeSource source;
  return source;
}

}  // namespace lumitrove::ui
