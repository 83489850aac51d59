/*
 * Puts blocking reads and writes, which a deadline, a Context or a close can interrupt, on top of
 * a kernel socket. Read and Write try the system call first and enter WaitReady only on EAGAIN; it
 * polls the socket, a wake descriptor and the Context's descriptor, then rechecks the state.
 * Closing and moving a deadline therefore store the new state first and signal the wake descriptor
 * after. Both the owner's Close and a close by the stack go through Sever.
 */
#include "dataplane/netstack/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "dataplane/netstack/socket_address.h"
#include "dataplane/netstack/stack_core.h"

namespace lumitrove::netstack {

using base::Error;
using base::Result;
using base::Status;

namespace {

constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

int64_t ToTicks(std::optional<Conn::Clock::time_point> deadline) {
  if (!deadline) return kNoDeadline;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
}

void Drain(int fd) {
  uint64_t count;
  [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

// One unconnected socket, made as the program starts, stands under every severed descriptor.
const int kInert = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

bool Passed(int64_t deadline) {
  return deadline != kNoDeadline && ToTicks(Conn::Clock::now()) >= deadline;
}

}  // namespace

Conn::Conn(std::shared_ptr<detail::StackCore> core, base::UniqueFd fd, bool stream,
           std::function<void()> on_close)
    : core_(std::move(core)),
      fd_(std::move(fd)),
      stream_(stream),
      on_close_(std::move(on_close)),
      read_deadline_(kNoDeadline),
      write_deadline_(kNoDeadline) {}

Endpoint Conn::local() const { return detail::LocalEndpoint(fd_.get()).value_or(Endpoint{}); }

Endpoint Conn::remote() const { return detail::PeerEndpoint(fd_.get()).value_or(Endpoint{}); }

Conn::~Conn() {
  Close();
  // Waits for the stack's Close() if it is cutting this connection right now.
  core_->Forget(this);
}

Error Conn::ClosedError() const {
  return closed_by_stack_ ? Error("stack closed") : Error("use of closed connection");
}

void Conn::Sever(bool by_stack) {
  // Without this early return, a stack closing later would relabel a connection its owner had
  // already closed.
  if (closed_.load()) return;
  // Set before closed_, because a caller that sees closed_ goes straight to ClosedError to pick
  // the message.
  if (by_stack) closed_by_stack_ = true;
  // Of two threads closing at once only one gets past the exchange, so on_close_ runs at most
  // once.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_.get(), SHUT_RDWR);
  // dup3 replaces the socket in one step while the number stays taken. It comes after the
  // shutdown, which would otherwise act on the inert socket.
  if (kInert >= 0) ::dup3(kInert, fd_.get(), O_CLOEXEC);
  read_wake_.Signal();
  write_wake_.Signal();
  if (on_close_) on_close_();
}

void Conn::Close() { Sever(false); }

void Conn::SetReadDeadline(std::optional<Clock::time_point> deadline) {
  // Stored before the signal: a waiter woken earlier could drain the wake, read the old deadline
  // and go back to sleep on it.
  read_deadline_ = ToTicks(deadline);
  read_wake_.Signal();
}

void Conn::SetWriteDeadline(std::optional<Clock::time_point> deadline) {
  write_deadline_ = ToTicks(deadline);
  write_wake_.Signal();
}

void Conn::SetDeadline(std::optional<Clock::time_point> deadline) {
  SetReadDeadline(deadline);
  SetWriteDeadline(deadline);
}

Status Conn::WaitReady(short events, int wake_fd, const std::atomic<int64_t>& deadline,
                       const base::Context& ctx) {
  for (;;) {
    if (closed_) return ClosedError();
    const int64_t until = deadline.load();
    if (Passed(until)) return Error::DeadlineExceeded();
    if (ctx.Done()) return ctx.Err();
    int timeout_ms = -1;
    if (until != kNoDeadline) {
      const int64_t left_ns = until - ToTicks(Clock::now());
      // Rounds up, so 1,500,000 ns left becomes 2 ms; rounded down, the last part of a millisecond
      // would poll with 0 and spin. The cap keeps a far deadline within an int.
      timeout_ms = static_cast<int>(std::min<int64_t>((left_ns + 999'999) / 1'000'000, 1 << 30));
    }
    pollfd fds[3] = {{fd_.get(), events, 0}, {wake_fd, POLLIN, 0}, {ctx.WaitFd(), POLLIN, 0}};
    const int n = ::poll(fds, 3, timeout_ms);
    if (n < 0 && errno != EINTR) return Error::FromErrno("poll", errno);
    if (fds[1].revents != 0) Drain(wake_fd);
    // Errors and hang-ups count as ready too, so the recv or send that follows reports them.
    if (fds[0].revents != 0 && !closed_) return base::Ok();
  }
}

Result<size_t> Conn::Read(std::span<uint8_t> buffer, const base::Context& ctx) {
  for (;;) {
    if (closed_) return ClosedError();
    if (Passed(read_deadline_)) return Error::DeadlineExceeded();
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0 || (n == 0 && !stream_)) return static_cast<size_t>(n);
    if (n == 0) {
      if (buffer.empty()) return size_t{0};
      // A local close also shuts the socket down and can make recv return 0, so closed_ is checked
      // before this is taken for the peer's end.
      if (closed_) return ClosedError();
      return Error::EndOfStream();
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return closed_ ? ClosedError() : Error::FromErrno("read", errno);
    if (Status ready = WaitReady(POLLIN, read_wake_.get(), read_deadline_, ctx); !ready.ok()) {
      return ready.error();
    }
  }
}

Result<size_t> Conn::Write(std::span<const uint8_t> data, const base::Context& ctx) {
  size_t written = 0;
  for (;;) {
    if (closed_) return ClosedError();
    if (Passed(write_deadline_)) return Error::DeadlineExceeded();
    const ssize_t n = ::send(fd_.get(), data.data() + written, data.size() - written,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      written += static_cast<size_t>(n);
      // A stream may take part of the data: of 100 bytes with 60 accepted, the next send starts at
      // offset 60 with 40 left. A datagram goes out whole in one send.
      if (!stream_ || written == data.size()) return written;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return closed_ ? ClosedError() : Error::FromErrno("write", errno);
    if (Status ready = WaitReady(POLLOUT, write_wake_.get(), write_deadline_, ctx); !ready.ok()) {
      return ready.error();
    }
  }
}

Status Conn::CloseWrite() {
  if (!stream_) return Error("close-write needs a stream connection");
  if (closed_) return ClosedError();
  if (::shutdown(fd_.get(), SHUT_WR) != 0) return Error::FromErrno("close-write", errno);
  return base::Ok();
}

}  // namespace lumitrove::netstack
