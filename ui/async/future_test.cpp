/*
 * Exercises futures and coroutines on a scheduler whose time the tests advance by hand, so the
 * order of events can be checked exactly. Coroutines write their steps to a shared log, and the
 * tests compare that log before and after the clock moves or the queue runs. The cases follow an
 * operation through its life: eager start, queued wake-up, errors passing through nested awaits,
 * destruction of a suspended frame, and completion by hand.
 */
#include "ui/async/future.h"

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
#include "ui/async/sleep.h"
#include "ui/async/testing/frame_guard.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using testing::Collect;
using ::testing::ElementsAre;
using testing::ErrorOf;
using testing::FrameGuard;
using ::testing::IsEmpty;
using testing::MessageOf;
using testing::OutcomeOf;
using testing::VirtualTimeTest;

using Log = std::vector<std::string>;

// Logs on both sides of a single sleep, so the eager part and the resumed part can be told apart.
Future<int> SleepThenReturn(Log* log, int value) {
  log->push_back("started");
  co_await Sleep(1s);
  log->push_back("woke");
  co_return value;
}

using FutureTest = VirtualTimeTest;

TEST_F(FutureTest, CoroutineRunsEagerlyUntilItsFirstSuspension) {
  Log log;
  Future<int> future = SleepThenReturn(&log, 7);
  EXPECT_THAT(log, ElementsAre("started"));

  // Stops 1 ms short of the 1 s sleep; the next step brings the total to exactly 1000 ms, when the
  // timer is due.
  scheduler_.Advance(999ms);
  EXPECT_FALSE(future.is_completed());
  scheduler_.Advance(1ms);
  EXPECT_THAT(log, ElementsAre("started", "woke"));
  EXPECT_EQ(OutcomeOf(future), 7);
}

TEST_F(FutureTest, EveryAwaiterGetsTheValueFromTheQueueInTheOrderItAwaited) {
  Log log;
  Completer<std::string> completer;
  std::vector<Future<std::string>> awaiters;
  for (const char* name : {"first", "second", "third"}) {
    // Each call registers its waiter on the still pending future before returning, which fixes the
    // order expected below.
    awaiters.push_back(Collect(completer.future(), &log, name));
  }

  completer.Complete("ready");
  // Never inside the call that completed the future.
  EXPECT_THAT(log, IsEmpty());
  // Complete has only posted the three wake-ups; they run here.
  scheduler_.RunQueued();
  EXPECT_THAT(log, ElementsAre("first got ready", "second got ready", "third got ready"));

  // A late awaiter of a completed future goes on at once, without a trip through the queue.
  Future<std::string> late = Collect(completer.future(), &log, "late");
  EXPECT_EQ(OutcomeOf(late), "ready");
  for (const auto& awaiter : awaiters) EXPECT_EQ(OutcomeOf(awaiter), "ready");
}

Future<void> CompleteAndLog(Completer<std::string> completer, Log* log) {
  log->push_back("completing");
  completer.Complete("done");
  log->push_back("completed");
  // This suspension hands control back to the test. The awaiter's wake-up is already queued by
  // then, so it is logged before this timer fires.
  co_await Sleep(1s);
  log->push_back("completer woke");
}

TEST_F(FutureTest, AwaiterIsNotResumedInsideTheCoroutineThatCompletedTheFuture) {
  Log log;
  Completer<std::string> completer;
  Future<std::string> awaiter = Collect(completer.future(), &log, "awaiter");
  Future<void> completing = CompleteAndLog(completer, &log);
  // Time has not moved yet: both lines come from the eager part, and the awaiter is still waiting
  // although its value is there.
  EXPECT_THAT(log, ElementsAre("completing", "completed"));

  scheduler_.Advance(1s);
  EXPECT_THAT(log, ElementsAre("completing", "completed", "awaiter got done", "completer woke"));
}

// Three layers of coroutines; the innermost fails, either before its first suspension (the
// outer layers then await a future that has already failed) or after a sleep.
Future<int> Inner(bool fail_at_once, std::function<void()> fail) {
  // The coroutines take `fail` by value because it must outlive this sleep; a reference could
  // dangle once the caller has gone on.
  if (!fail_at_once) co_await Sleep(1s);
  fail();
  co_return 1;
}

Future<int> Middle(bool fail_at_once, std::function<void()> fail) {
  // Without an error Inner's 1 becomes 2 here. With one, the await rethrows, and Middle's own
  // promise stores the exception for Outer.
  int value = co_await Inner(fail_at_once, std::move(fail));
  co_return value + 1;
}

Future<void> Outer(bool fail_at_once, std::function<void()> fail, Log* log) {
  try {
    int value = co_await Middle(fail_at_once, std::move(fail));
    log->push_back("value " + std::to_string(value));
  } catch (const AppError& e) {
    log->push_back("caught " + e.code() + ": " + e.message());
  }
}

// One way for Inner to end, with what should be seen of it from outside Outer.
struct CrossingCase {
  const char* name;
  bool fail_at_once;
  std::function<void()> fail;
  // What Outer logs; empty when the error is not an AppError and escapes Outer.
  Log log;
  // Null when Outer should complete without an error; otherwise the message of the error that
  // escapes it.
  const char* escaped_message;

  friend void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorCrossingTest : public VirtualTimeTest,
                          public ::testing::WithParamInterface<CrossingCase> {};

TEST_P(ErrorCrossingTest, ErrorKeepsItsTypeCodeAndMessageAcrossEveryAwait) {
  const CrossingCase& c = GetParam();
  Log log;
  Future<void> outer = Outer(c.fail_at_once, c.fail, &log);
  // Reaches Inner's deadline and also has to run the wake-ups that follow from Inner to Middle and
  // from Middle to Outer. In the case that fails at once, Outer has finished before this line.
  scheduler_.Advance(1s);

  ASSERT_TRUE(outer.is_completed());
  EXPECT_EQ(log, c.log);
  if (c.escaped_message != nullptr) {
    ASSERT_NE(ErrorOf(outer), nullptr);
    EXPECT_EQ(MessageOf(ErrorOf(outer)), c.escaped_message);
    // The stored exception is rethrown with its own type, not wrapped in an AppError.
    EXPECT_THROW(OutcomeOf(outer), std::runtime_error);
  } else {
    EXPECT_EQ(ErrorOf(outer), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorCrossingTest,
    ::testing::Values(CrossingCase{"AppErrorAfterSleep",
                                   false,
                                   [] { throw AppError("storage_unavailable", "не сохранено"); },
                                   {"caught storage_unavailable: не сохранено"},
                                   nullptr},
                      CrossingCase{"AppErrorBeforeFirstSuspension",
                                   true,
                                   [] { throw AppError("request_cancelled", "cancelled"); },
                                   {"caught request_cancelled: cancelled"},
                                   nullptr},
                      CrossingCase{"TimeoutErrorIsAnAppError",
                                   false,
                                   [] { throw TimeoutError(2s); },
                                   {"caught timeout: timed out after 2000 ms"},
                                   nullptr},
                      CrossingCase{"OtherErrorPassesEveryLayer",
                                   false,
                                   [] { throw std::runtime_error("broken record"); },
                                   {},
                                   "broken record"},
                      CrossingCase{"NoError", false, [] {}, {"value 2"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// What a suspended coroutine waits on when its last Future is dropped.
enum class Wait { kSleep, kCompleter, kNestedSleep };

// The inner operation of the nested case: its only Future is held by the outer frame's await, so
// it should die with that frame.
Future<void> SleepInside(Log* log) {
  FrameGuard guard(log, "nested");
  co_await Sleep(10s);
  log->push_back("nested woke");
}

Future<void> Suspended(Wait wait, Future<std::string> pending, Log* log) {
  // Lives in the coroutine frame, so its log line shows that the frame's locals were really
  // destroyed.
  FrameGuard guard(log, "frame");
  switch (wait) {
    case Wait::kSleep:
      co_await Sleep(10s);
      break;
    case Wait::kCompleter:
      co_await pending;
      break;
    case Wait::kNestedSleep:
      co_await SleepInside(log);
      break;
  }
  log->push_back("resumed");
}

struct WaitCase {
  const char* name;
  Wait wait;

  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class DroppedFutureTest : public VirtualTimeTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(DroppedFutureTest, DroppingTheLastFutureDestroysTheFrameAndWithdrawsItsWait) {
  Log log;
  Completer<std::string> completer;
  std::optional<Future<void>> future = Suspended(GetParam().wait, completer.future(), &log);
  EXPECT_THAT(log, IsEmpty());

  // This is the last Future, so the state's destructor runs here and destroys the suspended frame.
  future.reset();
  // The awaiter is a temporary made after the guard and is destroyed before it. It holds the last
  // reference to the nested operation, hence "nested destroyed" comes first.
  const Log destroyed = GetParam().wait == Wait::kNestedSleep
                            ? Log{"nested destroyed", "frame destroyed"}
                            : Log{"frame destroyed"};
  EXPECT_EQ(log, destroyed);
  // Destroying the frame must also withdraw the sleep's timer, not just leave it to fire without
  // effect.
  EXPECT_EQ(scheduler_.pending_timers(), 0u);

  // Whatever it waited for comes and finds nobody.
  completer.Complete("late");
  // 20 s is well past the 10 s sleeps, so a wake-up that had survived would show in the log.
  scheduler_.Advance(20s);
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("resumed")));
}

INSTANTIATE_TEST_SUITE_P(Waits, DroppedFutureTest,
                         ::testing::Values(WaitCase{"Sleep", Wait::kSleep},
                                           WaitCase{"Completer", Wait::kCompleter},
                                           WaitCase{"NestedSleep", Wait::kNestedSleep}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flow that forgets its own pending operation when it ends a step ("clear the field if it
// still holds this operation") must not be freed under its own feet.
Future<void> ForgetsItself(std::optional<Future<void>>* holder, Log* log) {
  FrameGuard guard(log, "frame");
  co_await Sleep(1s);
  // Drops the last Future while the coroutine is running. The reference held by the task that
  // called Resume keeps the state, and with it this frame, alive until control returns there.
  holder->reset();
  // A local made and used after the reset: it would touch freed memory if the frame had gone with
  // the Future.
  std::string still_alive = "step finished";
  log->push_back(still_alive);
  co_await Sleep(1s);
  log->push_back("second step");
}

TEST_F(FutureTest, CoroutineThatDropsItsOwnLastFutureEndsAtItsNextSuspension) {
  Log log;
  std::optional<Future<void>> holder;
  // The coroutine suspends in its first sleep before the assignment happens, so the holder is
  // filled by the time the coroutine resets it.
  holder = ForgetsItself(&holder, &log);

  // Enough for both 1 s sleeps, yet "second step" must not appear: at the second sleep Resume
  // returns, its reference goes, and the frame is destroyed along with the new timer.
  scheduler_.Advance(5s);
  EXPECT_THAT(log, ElementsAre("step finished", "frame destroyed"));
  EXPECT_EQ(scheduler_.pending_timers(), 0u);
}

TEST_F(FutureTest, SecondCompletionThrowsAndKeepsTheFirstOutcome) {
  Completer<int> completer;
  completer.Complete(1);
  // The check comes before the new value is stored, so the 1 is still there afterwards.
  EXPECT_THROW(completer.Complete(2), std::logic_error);
  EXPECT_THROW(completer.CompleteError(std::make_exception_ptr(AppError("x", "y"))),
               std::logic_error);
  EXPECT_EQ(OutcomeOf(completer.future()), 1);

  // The reverse order: a failure comes first, and a later success must not hide it.
  Completer<void> done;
  done.CompleteError(std::make_exception_ptr(AppError("x", "y")));
  EXPECT_THROW(done.Complete(), std::logic_error);
  EXPECT_THROW(OutcomeOf(done.future()), AppError);
}

TEST_F(FutureTest, ReadyFuturesAreCompleteFromTheStart) {
  EXPECT_EQ(OutcomeOf(MakeReadyFuture(std::string("v"))), "v");
  EXPECT_NO_THROW(OutcomeOf(MakeReadyFuture()));
  // The type is spelled out because an exception_ptr gives the template nothing to deduce it from.
  EXPECT_THROW(OutcomeOf(MakeFailedFuture<int>(std::make_exception_ptr(TimeoutError(1s)))),
               TimeoutError);
}

}  // namespace
}  // namespace lumitrove::ui
