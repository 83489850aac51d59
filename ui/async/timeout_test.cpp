/*
 * Runs operations against a time limit in virtual time and compares what the caller gets with what
 * the operation itself does. A table covers answers and errors before, at and after the limit.
 * Separate tests cover an operation that is already complete, a caller that gives up early, and
 * two callers with different limits on one operation.
 */
#include "ui/async/timeout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/async/errors.h"
#include "ui/async/sleep.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::OutcomeOf;
using testing::VirtualTimeTest;

using Log = std::vector<std::string>;

// A gateway call that answers after `delay`, with a value or an error.
Future<std::string> Answer(Duration delay, bool fail, Log* log) {
  co_await Sleep(delay);
  log->push_back("answered");
  if (fail) throw AppError("channel_error", "refused");
  co_return "answer";
}

// The value, or "error " and the code of the error it failed with.
std::string Describe(const Future<std::string>& future) {
  try {
    return OutcomeOf(future);
  } catch (const AppError& e) {
    // A TimeoutError is caught here too, which is how the late cases come to read "error timeout".
    return "error " + e.code();
  }
}

struct TimeoutCase {
  const char* name;
  Duration answer_after;
  bool answer_fails;
  Duration limit;
  const char* outcome;

  friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
};

class TimeoutTest : public VirtualTimeTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutTest, GivesTheOutcomeWithinTheLimitElseTimesOutAndDropsTheLateOne) {
  const TimeoutCase& c = GetParam();
  Log log;
  Future<std::string> limited = Timeout(Answer(c.answer_after, c.answer_fails, &log), c.limit);

  // Stops exactly at the limit; Advance includes timers due at its target, so the limit's own
  // timer has run by now.
  scheduler_.Advance(c.limit);
  ASSERT_TRUE(limited.is_completed());
  EXPECT_EQ(Describe(limited), c.outcome);

  // The operation keeps running to its end; a late value or error goes nowhere (an escaped
  // error would fail the fixture).
  scheduler_.Advance(10s);
  // The late cases log at 5 s, after the caller was given its TimeoutError at 3 s: Detach kept the
  // operation alive until then.
  EXPECT_THAT(log, ElementsAre("answered"));
  EXPECT_EQ(Describe(limited), c.outcome);
  EXPECT_EQ(scheduler_.pending_timers(), 0u);
}

// In AnswersAtTheLimit both timers are due at 3 s. The sleep was started before the limit's timer,
// so it has the lower id and runs first, and the answer wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeoutTest,
    ::testing::Values(TimeoutCase{"AnswersInTime", 1s, false, 3s, "answer"},
                      TimeoutCase{"FailsInTime", 1s, true, 3s, "error channel_error"},
                      TimeoutCase{"AnswersAtTheLimit", 3s, false, 3s, "answer"},
                      TimeoutCase{"AnswersLate", 5s, false, 3s, "error timeout"},
                      TimeoutCase{"FailsLate", 5s, true, 3s, "error timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

// await_ready finds the operation completed, so no timer is armed and even a zero limit cannot
// expire.
TEST_F(TimeoutTest, AlreadyCompletedOperationNeedsNoTime) {
  Future<int> limited = Timeout(MakeReadyFuture(4), 0s);
  EXPECT_EQ(OutcomeOf(limited), 4);
  EXPECT_EQ(scheduler_.pending_timers(), 0u);
}

TEST_F(TimeoutTest, DroppingTheLimitedFutureBeforeTheLimitDropsTheOperation) {
  Log log;
  std::optional<Future<std::string>> limited = Timeout(Answer(5s, false, &log), 3s);
  scheduler_.Advance(1s);
  limited.reset();
  // At 1 s both timers are gone: the limit's, due at 3 s, and the sleep's, due at 5 s. The dropped
  // frame held the last reference to the operation.
  EXPECT_EQ(scheduler_.pending_timers(), 0u);
  scheduler_.Advance(10s);
  EXPECT_THAT(log, IsEmpty());
}

// Copies of a future share one state, so each Timeout adds its own waiter and timer to the same
// operation.
TEST_F(TimeoutTest, CallersSharingOnePendingOperationEachHaveTheirOwnLimit) {
  Log log;
  Future<std::string> shared = Answer(4s, false, &log);
  Future<std::string> impatient = Timeout(shared, 2s);
  Future<std::string> patient = Timeout(shared, 6s);

  scheduler_.Advance(2s);
  EXPECT_THROW(OutcomeOf(impatient), TimeoutError);
  EXPECT_FALSE(patient.is_completed());
  // Now at 4 s the answer arrives, within the 6 s limit; the timeout at 2 s did not disturb the
  // operation for its other holders.
  scheduler_.Advance(2s);
  EXPECT_EQ(OutcomeOf(patient), "answer");
  EXPECT_EQ(OutcomeOf(shared), "answer");
}

}  // namespace
}  // namespace lumitrove::ui
