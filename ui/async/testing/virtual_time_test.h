#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <vector>

#include "ui/async/error_reporter.h"
#include "ui/async/scheduler.h"
#include "ui/async/testing/virtual_scheduler.h"

namespace lumitrove::ui::testing {

// A test fixture in virtual time: `scheduler_` is current, and every error that escapes
// spawned work or a timer lands in `escaped_errors_`, which must be empty when the test ends (a
// test that expects one checks and clears it).
class VirtualTimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(escaped_errors_.empty()) << escaped_errors_.size() << " error(s) escaped";
  }

  VirtualScheduler scheduler_;
  std::vector<std::exception_ptr> escaped_errors_;

 private:
  ScopedScheduler use_scheduler_{scheduler_};
  ScopedErrorReporter collect_errors_{
      [this](std::exception_ptr error) { escaped_errors_.push_back(std::move(error)); }};
};

}  // namespace lumitrove::ui::testing
