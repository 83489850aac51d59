#include "base/context.h"

#include <poll.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace lumitrove::base {
namespace {

using namespace std::chrono_literals;

bool Readable(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, timeout_ms) == 1;
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context background;
  background.Cancel();
  EXPECT_FALSE(background.Done());
  EXPECT_FALSE(background.Deadline().has_value());
  EXPECT_FALSE(Readable(background.WaitFd(), 0));
}

TEST(ContextTest, CancelEndsTheNodeAndItsDescendantsOnly) {
  Context parent = Context().WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  Context sibling = parent.WithCancel();

  child.Cancel();

  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().Is(Error::Kind::kCanceled));
  EXPECT_TRUE(Readable(grandchild.WaitFd(), 0));
}

TEST(ContextTest, ChildOfAnEndedParentIsBornEnded) {
  Context parent = Context().WithCancel();
  parent.Cancel();
  Context child = parent.WithTimeout(1h);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(Error::Kind::kCanceled));
}

TEST(ContextTest, DeadlineFiresWaitFdAndCallbacksWithoutPolling) {
  Context ctx = Context().WithTimeout(50ms);
  std::promise<void> called;
  auto subscription = ctx.OnDone([&] { called.set_value(); });

  // The callbacks run one after another on the timer thread, in no promised order.
  EXPECT_TRUE(Readable(ctx.WaitFd(), 5000));
  EXPECT_EQ(called.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(ctx.Err().Is(Error::Kind::kDeadlineExceeded));
}

// The timer thread sleeps towards the earliest deadline it knew of: one made later but due
// sooner must wake it, and one due after a deadline that was dropped unreached must still fire.
TEST(ContextTest, DeadlinesFireWhateverTheOrderTheyWereMadeIn) {
  Context far = Context().WithTimeout(1h);
  { Context dropped = Context().WithTimeout(20ms); }
  Context later = Context().WithTimeout(100ms);
  Context sooner = Context().WithTimeout(40ms);
  EXPECT_TRUE(Readable(sooner.WaitFd(), 5000));
  EXPECT_TRUE(Readable(later.WaitFd(), 5000));
  EXPECT_FALSE(far.Done());
}

TEST(ContextTest, ChildTakesTheEarlierDeadline) {
  Context parent = Context().WithTimeout(30ms);
  Context child = parent.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(Readable(child.WaitFd(), 5000));
  EXPECT_TRUE(child.Err().Is(Error::Kind::kDeadlineExceeded));
}

// A waiter checks Done() under the lock its wake-up callback takes (a condition variable's
// predicate). On a loaded machine the deadline passes before the timer thread gets to it; Done()
// must then answer from the clock, not run the callback on the waiter, which would deadlock.
TEST(ContextTest, DoneAfterAPassedDeadlineRunsNoCallbackOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  // The timer thread is held in another deadline's callback while the one under test passes.
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Context holder = Context().WithTimeout(50ms);
  auto hold = holder.OnDone([&, released] {
    if (std::this_thread::get_id() == caller) return;  // ended before this line: nothing held
    held.set_value();
    released.wait();
  });
  if (held.get_future().wait_for(30s) != std::future_status::ready) {
    GTEST_SKIP() << "the holding deadline passed before its callback was registered";
  }

  Context ctx = Context().WithTimeout(1ms);
  std::atomic<bool> ran_on_caller{false};
  std::promise<void> ran;
  auto wake = ctx.OnDone([&] {
    ran_on_caller = std::this_thread::get_id() == caller;
    ran.set_value();
  });
  std::this_thread::sleep_for(20ms);

  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(ctx.Err().Is(Error::Kind::kDeadlineExceeded));
  EXPECT_FALSE(ran_on_caller);
  release.set_value();
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran_on_caller);
}

TEST(ContextTest, CallbackRunsAtOnceWhenAlreadyEndedAndNotAfterUnsubscribing) {
  Context ended = Context().WithCancel();
  ended.Cancel();
  bool called = false;
  auto now = ended.OnDone([&] { called = true; });
  EXPECT_TRUE(called);

  Context live = Context().WithCancel();
  int calls = 0;
  {
    auto later = live.OnDone([&] { ++calls; });
  }
  live.Cancel();
  EXPECT_EQ(calls, 0);
}

TEST(ContextTest, SleepForWakesWhenCancelledFromAnotherThread) {
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(1h));
  canceller.join();
  EXPECT_TRUE(Context().SleepFor(1ms));
}

TEST(ContextTest, ManyShortLivedContextsWithDeadlinesAreReleased) {
  // Contexts dropped before their deadline must leave nothing behind in the timer.
  for (int i = 0; i < 10000; ++i) {
    Context ctx = Context().WithTimeout(std::chrono::milliseconds(i % 7));
    (void)ctx.Done();
  }
  Context last = Context().WithTimeout(10ms);
  EXPECT_TRUE(Readable(last.WaitFd(), 5000));
}

}  // namespace
}  // namespace lumitrove::base
