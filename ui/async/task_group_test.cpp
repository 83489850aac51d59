/*
 * Starts three member coroutines of one object in its task group, lets virtual time finish two of
 * them, then destroys the object while the third still waits. The log outlives the object, so it
 * shows in order which coroutine ran on and when each frame was released.
 */
#include "ui/async/task_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ui/async/errors.h"
#include "ui/async/future.h"
#include "ui/async/sleep.h"
#include "ui/async/testing/frame_guard.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FrameGuard;
using testing::VirtualTimeTest;

using Log = std::vector<std::string>;

// A screen's member coroutine: after its wait it writes into the screen.
class Screen {
 public:
  explicit Screen(Log* log) : log_(log) {}

  void Start(std::string name, Duration delay, bool fail) {
    operations_.Spawn(Refresh(std::move(name), delay, fail));
  }
  std::size_t pending() const { return operations_.size(); }

 private:
  // `name` is taken by value, so the frame owns the string across the wait.
  Future<void> Refresh(std::string name, Duration delay, bool fail) {
    FrameGuard guard(log_, name);
    co_await Sleep(delay);
    if (fail) throw AppError("refresh_failed", name + " failed");
    log_->push_back(name + " applied");
  }

  Log* log_;
  // Declared last, so it is destroyed first: pending frames go while the other members still
  // exist.
  TaskGroup operations_;
};

using TaskGroupTest = VirtualTimeTest;

TEST_F(TaskGroupTest, OperationsEndWithTheirOwnerAndNeverResumeIntoIt) {
  Log log;
  std::optional<Screen> screen(std::in_place, &log);
  screen->Start("quick", 1s, false);
  screen->Start("failing", 1s, true);
  screen->Start("slow", 10s, false);

  scheduler_.Advance(2s);
  EXPECT_THAT(log, ElementsAre("quick applied", "quick destroyed", "failing destroyed"));
  // The error of "failing" reached the reporter; it is cleared because the fixture's TearDown
  // expects none.
  EXPECT_EQ(escaped_errors_.size(), 1u);
  escaped_errors_.clear();
  EXPECT_EQ(screen->pending(), 1u);

  screen.reset();
  EXPECT_THAT(
      log, ElementsAre("quick applied", "quick destroyed", "failing destroyed", "slow destroyed"));
  // The 10 s sleep went with its frame, so advancing past its due time adds nothing to the log.
  EXPECT_EQ(scheduler_.pending_timers(), 0u);
  scheduler_.Advance(20s);
  EXPECT_EQ(log.size(), 4u);
}

}  // namespace
}  // namespace lumitrove::ui
