/*
 * Sleeps in poll() on two descriptors at once, the caller's and the context's, and looks at the
 * context again before each sleep, so an ended context wins over a ready descriptor at that check.
 */
#include "base/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace lumitrove::base {
namespace {

Status WaitFor(int fd, short events, const Context& ctx) {
  pollfd fds[2] = {{fd, events, 0}, {ctx.WaitFd(), POLLIN, 0}};
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    int timeout_ms = -1;
    if (auto left = ctx.Remaining()) {
      // Rounded up: 0.3 ms left becomes 1, where truncation to 0 would spin.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
      timeout_ms = static_cast<int>(std::min<long long>(ms, 1 << 30));
    }
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("poll", errno);
    }
    if (fds[0].revents != 0) return Ok();
  }
}

}  // namespace

Status WaitReadable(int fd, const Context& ctx) { return WaitFor(fd, POLLIN, ctx); }
Status WaitWritable(int fd, const Context& ctx) { return WaitFor(fd, POLLOUT, ctx); }

}  // namespace lumitrove::base
