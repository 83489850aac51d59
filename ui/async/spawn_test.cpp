/*
 * Checks that a spawned operation lives without an owner until it ends, that an error escaping it
 * is reported once, and what becomes of suspended work when its scheduler is destroyed. Virtual
 * time moves the coroutines on, and they write to a log as they end or are destroyed, so its
 * content and order show what happened.
 */
#include "ui/async/spawn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/async/errors.h"
#include "ui/async/future.h"
#include "ui/async/sleep.h"
#include "ui/async/testing/frame_guard.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/virtual_scheduler.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using testing::Collect;
using ::testing::ElementsAre;
using testing::FrameGuard;
using ::testing::IsEmpty;
using testing::MessageOf;
using testing::VirtualScheduler;
using testing::VirtualTimeTest;

using Log = std::vector<std::string>;

Future<void> SleepThenMaybeFail(Duration delay, bool fail, Log* log) {
  FrameGuard guard(log, "spawned");
  co_await Sleep(delay);
  log->push_back("ran to its end");
  // Thrown after the log entry, so the log is the same whether the operation fails or succeeds.
  if (fail) throw AppError("sync_failed", "sync failed");
}

struct SpawnCase {
  const char* name;
  Duration delay;
  bool fail;
  std::vector<std::string> reported;

  friend void PrintTo(const SpawnCase& c, std::ostream* os) { *os << c.name; }
};

class SpawnTest : public VirtualTimeTest, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(SpawnTest, SpawnedWorkRunsToItsEndAndReportsAnEscapedErrorOnce) {
  const SpawnCase& c = GetParam();
  Log log;
  Spawn(SleepThenMaybeFail(c.delay, c.fail, &log));
  // Nobody holds it, yet it lives.
  EXPECT_THAT(log, IsEmpty());

  scheduler_.Advance(5s);
  EXPECT_THAT(log, ElementsAre("ran to its end", "spawned destroyed"));
  std::vector<std::string> reported;
  // Comparing the whole list also catches an error reported twice.
  for (const auto& error : escaped_errors_) reported.push_back(MessageOf(error));
  EXPECT_EQ(reported, c.reported);
  escaped_errors_.clear();
}

// Sleep suspends even for a zero delay, so FailsAtOnce too fails from the loop, once the scheduler
// keeps it.
INSTANTIATE_TEST_SUITE_P(Cases, SpawnTest,
                         ::testing::Values(SpawnCase{"Succeeds", 1s, false, {}},
                                           SpawnCase{"FailsAfterSleep", 1s, true, {"sync failed"}},
                                           SpawnCase{"FailsAtOnce", 0s, true, {"sync failed"}}),
                         [](const auto& info) { return std::string(info.param.name); });

Future<void> SleepForever(Log* log, std::string name) {
  FrameGuard guard(log, name);
  for (;;) co_await Sleep(1s);
}

TEST(SchedulerShutDownTest, ShutDownDestroysKeptWorkAndNeverResumesTheRest) {
  Log log;
  Completer<std::string> completer;
  // Declared outside the scheduler's block, so these two futures keep their operations alive after
  // it is gone.
  std::optional<Future<void>> held;
  std::optional<Future<std::string>> awaiting;
  {
    VirtualScheduler scheduler;
    ScopedScheduler use(scheduler);
    Spawn(SleepForever(&log, "spawned"));
    held = SleepForever(&log, "held");
    awaiting = Collect(completer.future(), &log, "awaiter");
    // After three sleeps of 1 s, each endless loop is waiting on a new timer when the scheduler
    // goes.
    scheduler.Advance(3s);
    EXPECT_THAT(log, IsEmpty());
  }
  EXPECT_THAT(log, ElementsAre("spawned destroyed"));

  // Work that outlives its scheduler stays suspended; completing what it waits for and dropping
  // it touch nothing of the scheduler that is gone.
  completer.Complete("late");
  // Destroying a suspended sleep normally cancels its timer; here its scheduler reference is
  // already null, so no call is made.
  held.reset();
  awaiting.reset();
  EXPECT_THAT(log, ElementsAre("spawned destroyed", "held destroyed"));
}

}  // namespace
}  // namespace lumitrove::ui
