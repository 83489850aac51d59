#include "base/wake_fd.h"

#include <poll.h>

#include <gtest/gtest.h>

namespace lumitrove::base {
namespace {

bool Signalled(const WakeFd& wake) {
  pollfd pfd{wake.get(), POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1;
}

// A descriptor handed on to a new owner must not carry the last owner's pending wake-up, or the
// new owner's first wait would return at once.
TEST(WakeFdTest, AReusedDescriptorStartsUnsignalled) {
  int first_number;
  {
    WakeFd wake;
    ASSERT_GE(wake.get(), 0);
    first_number = wake.get();
    wake.Signal();
    EXPECT_TRUE(Signalled(wake));
    wake.Drain();
    EXPECT_FALSE(Signalled(wake));
    wake.Signal();
  }
  WakeFd next;
  EXPECT_EQ(next.get(), first_number);
  EXPECT_FALSE(Signalled(next));
  next.Signal();
  EXPECT_TRUE(Signalled(next));
}

}  // namespace
}  // namespace lumitrove::base
