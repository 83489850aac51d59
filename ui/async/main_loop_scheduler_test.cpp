/*
 * Runs the scheduler on a real GLib main loop and checks task order, timer delays, cancellation,
 * coroutine sleeps and time-outs, and what is left behind on destruction. The fixture's tests put
 * the scheduler on a private context and turn the loop by hand, so no task runs between those
 * turns. The last test uses the default context, where a second thread also queues work, to set an
 * answer against a deadline that has already passed.
 */
#include "ui/async/main_loop_scheduler.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/async/errors.h"
#include "ui/async/future.h"
#include "ui/async/invoke_method.h"
#include "ui/async/sleep.h"
#include "ui/async/spawn.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/timeout.h"
#include "ui/engine/main_loop.h"
#include "ui/engine/method_channel.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::OutcomeOf;

// The real GLib loop, on a private main context so nothing else dispatches beside the test.
class MainLoopSchedulerTest : public ::testing::Test {
 protected:
  MainLoopSchedulerTest() : context_(g_main_context_new()) {}
  ~MainLoopSchedulerTest() override { g_main_context_unref(context_); }

  // Each turn may sleep until a source is ready, so the condition must be one that a queued task
  // or timer makes true.
  void IterateUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(context_, /*may_block=*/TRUE);
  }
  void DispatchWhatIsReady() {
    while (g_main_context_iteration(context_, /*may_block=*/FALSE)) {
    }
  }

  GMainContext* context_;
};

TEST_F(MainLoopSchedulerTest, PostedTasksRunFromTheLoopInTheOrderTheyWerePosted) {
  MainLoopScheduler scheduler(context_);
  std::vector<int> order;
  scheduler.Post([&] {
    order.push_back(1);
    // Queued while 2 and 3 are waiting, so it goes behind them. A dispatch runs only the three
    // tasks it counted at its start, which leaves this one for the next.
    scheduler.Post([&] { order.push_back(4); });
  });
  scheduler.Post([&] { order.push_back(2); });
  scheduler.Post([&] { order.push_back(3); });
  EXPECT_THAT(order, IsEmpty());

  IterateUntil([&] { return order.size() == 4; });
  EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
}

TEST_F(MainLoopSchedulerTest, DelayedTaskNeverRunsEarlyAndACancelledOneNeverRuns) {
  MainLoopScheduler scheduler(context_);
  const MonotonicTime start = scheduler.clock().MonotonicNow();
  std::optional<Duration> fired_after;
  bool cancelled_ran = false;
  scheduler.PostDelayed(20ms, [&] { fired_after = scheduler.clock().MonotonicNow() - start; });
  // Due at 5 ms, well before the 20 ms timer that ends the loop, so it would have run by then if
  // it had not been cancelled.
  scheduler.Cancel(scheduler.PostDelayed(5ms, [&] { cancelled_ran = true; }));

  IterateUntil([&] { return fired_after.has_value(); });
  EXPECT_GE(*fired_after, 20ms);
  EXPECT_FALSE(cancelled_ran);
}

Future<int> SleepThenReturn(Duration delay, int value) {
  co_await Sleep(delay);
  co_return value;
}

TEST_F(MainLoopSchedulerTest, CoroutinesSleepAndTimeOutOnTheLoop) {
  MainLoopScheduler scheduler(context_);
  // Sleep and Timeout use the current scheduler; without this they would go to the default
  // context, which this test never iterates.
  ScopedScheduler use(scheduler);
  Completer<int> never;
  Future<int> slept = SleepThenReturn(5ms, 3);
  Future<int> limited = Timeout(never.future(), 10ms);

  IterateUntil([&] { return slept.is_completed() && limited.is_completed(); });
  EXPECT_EQ(OutcomeOf(slept), 3);
  EXPECT_THROW(OutcomeOf(limited), TimeoutError);
}

Future<void> SleepForever(bool* destroyed) {
  struct Guard {
    bool* destroyed;
    ~Guard() { *destroyed = true; }
  } guard{destroyed};
  // The loop has no end, so the guard's destructor runs only when the suspended frame is
  // destroyed.
  for (;;) co_await Sleep(1ms);
}

TEST_F(MainLoopSchedulerTest, DestroyedSchedulerLeavesNothingOnItsContext) {
  bool ran = false;
  bool spawned_destroyed = false;
  {
    MainLoopScheduler scheduler(context_);
    ScopedScheduler use(scheduler);
    scheduler.Post([&] { ran = true; });
    scheduler.PostDelayed(0ms, [&] { ran = true; });
    Spawn(SleepForever(&spawned_destroyed));
  }
  EXPECT_TRUE(spawned_destroyed);
  // A source left on the context would be dispatched here and set the flag, which is declared
  // outside the block to outlive the scheduler.
  DispatchWhatIsReady();
  EXPECT_FALSE(ran);
}

// A call's answer on the product's road, on the default main context: the broker bridge's
// reader thread queues the answer, the host's messenger queues the reply to the application's
// side, and the answered future resumes its awaiters through the scheduler's queue. The main
// thread is held past the call's deadline meanwhile, as a busy machine holds it.
TEST(MainLoopDeliveryTest, AnAnswerQueuedBeforeTheDeadlineIsObservedWinsOverTheTimeOut) {
  MainLoopScheduler scheduler;
  ScopedScheduler use(scheduler);
  testing::MessengerPair pair;
  MethodChannel host(pair.host(), "lumitrove/session");
  MethodChannel app(pair.app(), "lumitrove/session");
  std::optional<MethodResponder> asked;
  host.SetMethodCallHandler([&](const MethodCall&, MethodResponder r) { asked = std::move(r); });

  Future<Value> read = Timeout(InvokeMethod(app, "read", Value()), 100ms);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return asked.has_value(); }));
  std::thread reader([&] { PostToMainLoop([&] { asked->Success(Value("library")); }); });
  reader.join();
  // Sleeping 300 ms passes the 100 ms limit while the loop stands still, so the next turn finds
  // both the timer and the answer due; the timer's lower priority lets the answer finish first.
  std::this_thread::sleep_for(300ms);

  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return read.is_completed(); }));
  EXPECT_EQ(OutcomeOf(read), Value("library"));
}

}  // namespace
}  // namespace lumitrove::ui
