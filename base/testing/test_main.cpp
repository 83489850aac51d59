// The main of every test program. CTest runs a whole suite in one process, so the time limit of
// a single case is kept here: with LUMITROVE_CASE_TIMEOUT=<seconds> in the environment, a case
// that outlives it ends the run, named. A run in which every selected case was skipped (no root,
// no TUN, no display) exits with 77, which CTest reports as a skip rather than a pass; a run with
// a failure fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

class CaseWatchdog : public ::testing::EmptyTestEventListener {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CaseWatchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}

  ~CaseWatchdog() override {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mu_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = Clock::now() + limit_;
    changed_.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mu_);
    deadline_.reset();
  }

 private:
  void Watch() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (!deadline_) {
        changed_.wait(lock);
      } else if (Clock::now() < *deadline_) {
        changed_.wait_until(lock, *deadline_);
      } else {
        std::fprintf(stderr, "%s ran past its limit of %lld s\n", running_.c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::string running_;
  std::optional<Clock::time_point> deadline_;
  std::thread thread_;  // last: it starts once the members it reads exist
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  std::optional<CaseWatchdog> watchdog;
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (const char* limit = std::getenv("LUMITROVE_CASE_TIMEOUT")) {
    watchdog.emplace(std::chrono::seconds(std::atoll(limit)));
    listeners.Append(&*watchdog);
  }
  const int failed = RUN_ALL_TESTS();
  if (watchdog) listeners.Release(&*watchdog);
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (failed == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return 77;
  return failed;
}
