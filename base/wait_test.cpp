/*
 * Runs the waits on one end of a connected socket pair and lets a written byte, a closed peer, a
 * timeout or a cancel from a second thread end them. The same pair gives the UniqueFd test a real
 * descriptor to move and close.
 */
#include "base/wait.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace lumitrove::base {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a.Reset(fds[0]);
    b.Reset(fds[1]);
  }
  UniqueFd a, b;
};

TEST(WaitTest, ReturnsOnceDataArrives) {
  SocketPair pair;
  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(::write(pair.b.get(), "x", 1), 1);
  });
  EXPECT_TRUE(WaitReadable(pair.a.get(), Context().WithTimeout(10s)).ok());
  writer.join();
}

TEST(WaitTest, ReturnsOnHangUp) {
  SocketPair pair;
  // Closing the peer makes this end readable with end of stream, though no byte was sent.
  pair.b.Reset();
  EXPECT_TRUE(WaitReadable(pair.a.get(), Context()).ok());
}

TEST(WaitTest, EndsWithTheContext) {
  SocketPair pair;
  auto expired = WaitReadable(pair.a.get(), Context().WithTimeout(20ms));
  ASSERT_FALSE(expired.ok());
  EXPECT_TRUE(expired.error().Is(Error::Kind::kDeadlineExceeded));

  // Nothing is written to the pair, so the wait has to end through the other thread's Cancel().
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  auto canceled = WaitReadable(pair.a.get(), ctx);
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().Is(Error::Kind::kCanceled));
}

TEST(WaitTest, WritableSocketIsReadyAtOnce) {
  SocketPair pair;
  // Nothing has filled the send buffer yet, so POLLOUT holds from the start.
  EXPECT_TRUE(WaitWritable(pair.a.get(), Context().WithTimeout(1s)).ok());
}

TEST(UniqueFdTest, ClosesOnceAndForgetsTheNumber) {
  SocketPair pair;
  int raw = pair.a.get();
  UniqueFd moved = std::move(pair.a);
  EXPECT_FALSE(pair.a.valid());
  EXPECT_EQ(moved.get(), raw);
  moved.Reset();
  // The second call finds -1 and closes nothing.
  moved.Reset();
  EXPECT_EQ(moved.get(), -1);
}

}  // namespace
}  // namespace lumitrove::base
