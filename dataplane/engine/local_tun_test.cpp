/*
 * Checks, with a pipe as the device, that a second Close leaves a reused descriptor number alone
 * and that Close ends a waiting read.
 */
#include "dataplane/engine/local_tun.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace lumitrove::engine {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(LocalTunTest, RepeatedCloseNeverClosesAReusedDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  base::UniqueFd writer(p[1]);
  const int number = p[0];
  LocalTun tun{base::UniqueFd(p[0])};
  tun.Close();
  EXPECT_FALSE(IsOpen(number));
  base::UniqueFd reused(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(reused.get(), number);  // the kernel hands the lowest free number out again
  tun.Close();
  EXPECT_TRUE(IsOpen(number));
  EXPECT_EQ(tun.Write(std::vector<std::uint8_t>{1}).error().text(), "tun closed");
}

TEST(LocalTunTest, CloseWakesAWaitingRead) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Held open so that the empty pipe makes Read wait; with no writer left, read would return 0 at
  // once, which counts as success.
  base::UniqueFd writer(p[1]);
  LocalTun tun{base::UniqueFd(p[0])};
  std::vector<std::uint8_t> buffer(100);
  base::Result<size_t> got = size_t{0};
  std::thread reader([&] { got = tun.Read(buffer, {}); });
  // Time for the reader to reach poll. If it starts later still, closing_ fails the read and the
  // result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  tun.Close();
  reader.join();
  EXPECT_FALSE(got.ok());
}

}  // namespace
}  // namespace lumitrove::engine
