#include "dataplane/engine/task_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumitrove::engine {
namespace {

using namespace std::chrono_literals;

// Opens once every expected party has arrived.
class Gate {
 public:
  explicit Gate(int parties) : left_(parties) {}
  void ArriveAndWait() {
    std::unique_lock lock(mu_);
    if (--left_ == 0) cv_.notify_all();
    cv_.wait(lock, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

void WaitForIdle(const TaskPool& pool, std::size_t count) {
  while (pool.idle() != count) std::this_thread::sleep_for(1ms);
}

// Tasks that wait for each other all run at once, on the threads the earlier ones left idle and
// on new ones; a bounded pool would hang here (the test's timeout ends it).
TEST(TaskPoolTest, TasksThatWaitForEachOtherAllRun) {
  TaskPool pool(10s);
  Gate first(3);
  for (int i = 0; i < 2; ++i) pool.Run([&] { first.ArriveAndWait(); });
  first.ArriveAndWait();
  WaitForIdle(pool, 2);

  constexpr int kTasks = 5;
  Gate second(kTasks + 1);
  std::vector<std::thread::id> ran(kTasks);
  std::vector<TaskPool::Joinable> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(pool.Start([&, i] {
      ran[i] = std::this_thread::get_id();
      second.ArriveAndWait();
    }));
  }
  second.ArriveAndWait();
  for (auto& t : tasks) t.Join();
  for (const auto& id : ran) EXPECT_NE(id, std::this_thread::get_id());
  WaitForIdle(pool, kTasks);
}

TEST(TaskPoolTest, AnIdleThreadIsReusedAndEndsAfterItsIdleTime) {
  TaskPool pool(200ms);
  pool.Start([] {}).Join();
  WaitForIdle(pool, 1);
  std::size_t idle_meanwhile = 1;
  pool.Start([&] { idle_meanwhile = pool.idle(); }).Join();
  EXPECT_EQ(idle_meanwhile, 0u);  // the idle thread took it, no new one
  WaitForIdle(pool, 0);           // the thread left after its idle time
  std::atomic<bool> ran{false};
  pool.Start([&] { ran = true; }).Join();
  EXPECT_TRUE(ran);
}

TEST(TaskPoolTest, JoinWaitsForTheTaskToEnd) {
  TaskPool pool(10s);
  std::atomic<bool> ended{false};
  {
    TaskPool::Joinable task = pool.Start([&] {
      std::this_thread::sleep_for(50ms);
      ended = true;
    });
  }  // destruction joins
  EXPECT_TRUE(ended);
  TaskPool::Joinable moved = pool.Start([] {});
  TaskPool::Joinable owner = std::move(moved);
  owner.Join();
  owner.Join();  // a second join, and the moved-from one's destruction, do nothing
}

}  // namespace
}  // namespace lumitrove::engine
