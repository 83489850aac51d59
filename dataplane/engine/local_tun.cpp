/*
 * Moves packets through a TUN descriptor that may be closed while other tasks use it. Reads and
 * writes hold mu_ shared for their whole run, waits included, and sleep in poll on both the
 * descriptor and wake_. Close raises closing_, signals wake_ and then takes mu_ exclusively, so
 * the descriptor goes away after the last call using it has left.
 */
#include "dataplane/engine/local_tun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "ip/tun_open.h"
#include "ip/virtio_frame.h"

namespace lumitrove::engine {
namespace {

using base::Error;

}  // namespace

// Non-blocking mode moves all waiting into poll, where wake_ can end it; a blocking read would
// keep mu_ and leave Close waiting. Without a descriptor frames_ stays false, and Read and Write
// fail with "tun closed".
LocalTun::LocalTun(base::UniqueFd fd) : fd_(std::move(fd)) {
  if (!fd_) return;
  ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  frames_ = ip::AdoptTunFrames(fd_.get());
}

base::Result<size_t> LocalTun::Read(std::span<std::uint8_t> buffer, const base::Context& ctx) {
  if (closing_) return Error("tun closed");
  std::shared_lock lock(mu_);
  bool poll_first = read_order_.PollFirst();
  for (;;) {
    if (!fd_) return Error("tun closed");
    if (!poll_first) {
      ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Error::FromErrno("read tun", errno);
      }
    }
    // The read is skipped in the first round at most; after a poll it is tried again.
    poll_first = false;
    pollfd fds[3] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {ctx.WaitFd(), POLLIN, 0}};
    const auto poll_started = read_order_.PollStarts();
    const int polled = ::poll(fds, 3, -1);
    read_order_.PollEnded(poll_started);
    // An interrupted poll leaves revents at zero, so the loop checks ctx and tries again.
    if (polled < 0 && errno != EINTR) return Error::FromErrno("poll tun", errno);
    if (fds[1].revents != 0) return Error("tun closed");
    if (ctx.Done()) return ctx.Err();
  }
}

base::Status LocalTun::Write(std::span<const std::uint8_t> packet) {
  static constexpr std::uint8_t kPlain[ip::kVirtioNetHeaderSize] = {};
  return WriteParts(
      frames_ ? std::span<const std::uint8_t>(kPlain) : std::span<const std::uint8_t>(), packet);
}

base::Status LocalTun::WriteFrame(std::span<const std::uint8_t> frame) {
  if (!frames_) return Error("tun takes no frames");
  return WriteParts({}, frame);
}

base::Status LocalTun::WriteParts(std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> body) {
  if (closing_) return Error("tun closed");
  const iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                          {const_cast<std::uint8_t*>(body.data()), body.size()}};
  const size_t total = head.size() + body.size();
  std::shared_lock lock(mu_);
  for (;;) {
    if (!fd_) return Error("tun closed");
    ssize_t n = ::writev(fd_.get(), parts, 2);
    if (n == static_cast<ssize_t>(total)) return base::Ok();
    // The rest cannot follow in a second write: the kernel would take it as a packet of its own.
    if (n >= 0) return Error("short write to tun");
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Error::FromErrno("write tun", errno);
    }
    pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Error::FromErrno("poll tun", errno);
    if (fds[1].revents != 0) return Error("tun closed");
  }
}

void LocalTun::Close() {
  closing_ = true;
  // Not drained, so one signal ends each waiting call, and also a call that passed the closing_
  // check but polls later.
  wake_.Signal();
  std::unique_lock lock(mu_);
  fd_.Reset();
}

}  // namespace lumitrove::engine
