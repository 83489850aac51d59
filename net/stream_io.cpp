/*
 * Moves a byte run in non-blocking steps, leaving the waiting to base, which watches the Context,
 * so a blocking descriptor does not stall inside send or recv. After an error some bytes may
 * already have moved, and the count is not reported.
 */
#include "net/stream_io.h"

#include <sys/socket.h>

#include <cerrno>

#include "base/wait.h"

namespace lumitrove::net {

base::Status SendAll(const base::Context& ctx, int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (base::Status s = base::WaitWritable(fd, ctx); !s.ok()) return s;
      continue;
    }
    if (n == 0) return base::Error("send: short write");
    return base::Error::FromErrno("send", errno);
  }
  return base::Ok();
}

base::Status ReceiveExactly(const base::Context& ctx, int fd, std::uint8_t* data,
                            std::size_t size) {
  while (size > 0) {
    if (base::Status s = base::WaitReadable(fd, ctx); !s.ok()) return s;
    ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return base::Error("receive: connection closed");
    // Readiness can prove false by the time recv runs, so these errors go back to waiting.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return base::Error::FromErrno("receive", errno);
  }
  return base::Ok();
}

}  // namespace lumitrove::net
