/*
 * Checks the order of firing, the cadence, the stopping and the error handling of timers against a
 * virtual clock. Callbacks record ticks or times in local variables, which the tests compare after
 * advancing. The stopping tests share one body, driven by a table of ways to stop a timer from
 * outside or from its own callback.
 */
#include "ui/async/timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/async/errors.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::VirtualScheduler;
using testing::VirtualTimeTest;

using TimerTest = VirtualTimeTest;

TEST_F(TimerTest, TimersFireInDueOrderAndWhatTheyQueueRunsBeforeTheNextOne) {
  std::vector<std::string> log;
  const MonotonicTime start = scheduler_.MonotonicNow();
  auto record = [&](std::string name) {
    return [&, name] {
      // Dividing two durations gives a whole count, so the log shows full seconds since the start.
      log.push_back(name + "@" + std::to_string((scheduler_.MonotonicNow() - start) / 1s));
    };
  };
  std::vector<Timer> timers;
  timers.push_back(Timer::OneShot(3s, record("a")));
  timers.push_back(Timer::OneShot(1s, [&] {
    record("b")();
    scheduler_.Post(record("queued by b"));
  }));
  timers.push_back(Timer::OneShot(1s, record("c")));
  timers.push_back(Timer::OneShot(2s, record("d")));

  scheduler_.Advance(10s);
  // "b" and "c" are both due at 1 s and run in the order they were started, but the task "b" posts
  // is drained between them.
  EXPECT_THAT(log, ElementsAre("b@1", "queued by b@1", "c@1", "d@2", "a@3"));
  EXPECT_EQ(scheduler_.WallNow(), VirtualScheduler::kDefaultWallStart + 10s);
  for (const Timer& timer : timers) EXPECT_FALSE(timer.is_active());
}

TEST_F(TimerTest, PeriodicTimerKeepsItsCadence) {
  std::vector<Duration> ticks;
  const MonotonicTime start = scheduler_.MonotonicNow();
  Timer timer = Timer::Periodic(1s, [&] { ticks.push_back(scheduler_.MonotonicNow() - start); });

  scheduler_.Advance(3500ms);
  // The advance ends at 3.5 s, halfway to the tick at 4 s, which is the one timer still pending
  // below.
  EXPECT_THAT(ticks, ElementsAre(1s, 2s, 3s));
  EXPECT_TRUE(timer.is_active());
  EXPECT_EQ(scheduler_.pending_timers(), 1u);
}

// How a test stops a timer: `stop` runs from the test after 1.5 s, or from the callback's
// second tick (at 2 s) when `from_callback` is set.
struct StopCase {
  const char* name;
  bool periodic;
  bool from_callback;
  std::function<void(std::optional<Timer>&)> stop;
  // At 1.5 s a one-shot due at 2 s has not run (0) and a 1 s periodic has ticked once (1);
  // stopping from the second tick gives 2.
  int expected_ticks;

  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class TimerStopTest : public VirtualTimeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TimerStopTest, StoppedTimerNeverFiresAgain) {
  const StopCase& c = GetParam();
  int ticks = 0;
  std::optional<Timer> timer;
  auto tick = [&] {
    // The tick due at 3 s is already armed when `stop` runs here, so stopping has to withdraw it
    // as well. Resetting the optional destroys the Timer while its callback is still running.
    if (++ticks == 2 && c.from_callback) c.stop(timer);
  };
  // A one-shot timer is due at 2 s, past the moment the test stops it.
  timer = c.periodic ? Timer::Periodic(1s, tick) : Timer::OneShot(2s, tick);

  scheduler_.Advance(1500ms);
  if (!c.from_callback) c.stop(timer);
  scheduler_.Advance(10s);
  EXPECT_EQ(ticks, c.expected_ticks);
  // In ReplaceFromOwnCallback the new one-shot, started at 2 s, fires at 3 s with an empty
  // callback, so it neither counts as a tick nor stays pending.
  EXPECT_EQ(scheduler_.pending_timers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerStopTest,
    ::testing::Values(StopCase{"CancelOneShot", false, false, [](auto& t) { t->Cancel(); }, 0},
                      StopCase{"DestroyOneShot", false, false, [](auto& t) { t.reset(); }, 0},
                      StopCase{"ReplaceOneShot", false, false, [](auto& t) { *t = Timer(); }, 0},
                      StopCase{"CancelPeriodic", true, false, [](auto& t) { t->Cancel(); }, 1},
                      StopCase{"CancelFromOwnCallback", true, true, [](auto& t) { t->Cancel(); },
                               2},
                      StopCase{"DestroyFromOwnCallback", true, true, [](auto& t) { t.reset(); }, 2},
                      StopCase{"ReplaceFromOwnCallback", true, true,
                               [](auto& t) { *t = Timer::OneShot(1s, [] {}); }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, CallbackErrorGoesToTheReporterAndThePeriodicTimerGoesOn) {
  int ticks = 0;
  Timer timer = Timer::Periodic(1s, [&] {
    ++ticks;
    throw AppError("poll_failed", "poll failed");
  });
  scheduler_.Advance(2s);
  EXPECT_EQ(ticks, 2);
  // One error for each tick, at 1 s and at 2 s; the first did not keep the second from being
  // armed.
  EXPECT_EQ(escaped_errors_.size(), 2u);
  escaped_errors_.clear();
}

TEST_F(TimerTest, PeriodicTimerNeedsAPositivePeriod) {
  // With a zero period each tick would be due again at once, and Advance would not get past that
  // instant.
  EXPECT_THROW(Timer::Periodic(0s, [] {}), std::invalid_argument);
}

}  // namespace
}  // namespace lumitrove::ui
