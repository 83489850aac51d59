/*
 * Gives two kinds of connection the one FlowConn interface: StackConn passes calls on to a
 * netstack connection, while SocketConn runs a kernel socket with its own waiting, deadlines and
 * closing. Read and Write may block; TryRead and TryWrite return at once and share TryReceive and
 * TrySend. In SocketConn, Close and the deadline setters store their change in an atomic and then
 * signal a wake descriptor, which gets a blocked call out of poll to look at the new state.
 */
#include "dataplane/engine/flow_conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/wake_fd.h"

namespace lumitrove::engine {
namespace {

using base::Error;
using Clock = FlowConn::Clock;

// Stands for "no deadline", so that a deadline fits in one atomic integer.
constexpr int64_t kNoDeadline = INT64_MAX;

int64_t ToTicks(std::optional<Clock::time_point> deadline) {
  return deadline ? deadline->time_since_epoch().count() : kNoDeadline;
}

// Zero means that nothing is waiting yet. The end of a stream comes back as an error, so a caller
// can tell the two apart.
base::Result<size_t> TryReceive(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Error::EndOfStream();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return Error::FromErrno("read", errno);
  }
}

// May take only part of the data; the caller keeps the rest. Zero means the socket has no room
// now. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, where SIGPIPE would by
// default end the process.
base::Result<size_t> TrySend(int fd, std::span<const std::uint8_t> data) {
  for (;;) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return Error::FromErrno("write", errno);
  }
}

class StackConn final : public FlowConn {
 public:
  explicit StackConn(std::unique_ptr<netstack::Conn> conn) : conn_(std::move(conn)) {}

  base::Result<size_t> Read(std::span<std::uint8_t> buffer) override { return conn_->Read(buffer); }
  base::Status Write(std::span<const std::uint8_t> data) override {
    auto n = conn_->Write(data);
    if (!n.ok()) return n.error();
    return base::Ok();
  }
  base::Status CloseWrite() override { return conn_->CloseWrite(); }
  void Close() override { conn_->Close(); }
  void SetReadDeadline(std::optional<Clock::time_point> d) override { conn_->SetReadDeadline(d); }
  void SetWriteDeadline(std::optional<Clock::time_point> d) override { conn_->SetWriteDeadline(d); }
  // A closed Conn leaves an inert socket under its number, on which both fail.
  int fd() const override { return conn_->fd(); }
  int wake_fd() const override { return conn_->read_wake_fd(); }
  base::Result<size_t> TryRead(std::span<std::uint8_t> buffer) override {
    // Goes straight to the descriptor and does not wait, so deadlines have no part in it.
    return TryReceive(conn_->fd(), buffer);
  }
  base::Result<size_t> TryWrite(std::span<const std::uint8_t> data) override {
    return TrySend(conn_->fd(), data);
  }

 private:
  std::unique_ptr<netstack::Conn> conn_;
};

// The descriptor stays open until destruction, so a call racing with Close never reaches a
// number the kernel has handed out again; Close shuts the socket and wakes both directions.
class SocketConn final : public FlowConn {
 public:
  SocketConn(base::UniqueFd fd, SocketKind kind) : fd_(std::move(fd)), kind_(kind) {
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  }

  // Receives first and waits only if nothing is there, so data already queued is returned even
  // after the deadline has passed.
  base::Result<size_t> Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      if (closed_) return Error("use of closed connection");
      ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      // An empty datagram is a valid message; on a stream, zero bytes mean that the peer has
      // finished sending.
      if (n > 0 || (n == 0 && kind_ == SocketKind::kDatagram)) return static_cast<size_t>(n);
      if (n == 0) return Error::EndOfStream();
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Error::FromErrno("read", errno);
      }
      if (auto s = Wait(POLLIN, read_wake_.get(), read_deadline_); !s.ok()) return s.error();
    }
  }

  // A stream is sent piece by piece: if 60 of 100 bytes are taken, the next send offers 40 from
  // offset 60. A datagram goes out in a single send, and the do-while sends even an empty one. An
  // error does not tell how much of a stream had already gone.
  base::Status Write(std::span<const std::uint8_t> data) override {
    size_t done = 0;
    do {
      if (closed_) return Error("use of closed connection");
      ssize_t n =
          ::send(fd_.get(), data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        done += static_cast<size_t>(n);
        if (kind_ != SocketKind::kStream) return base::Ok();
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Error::FromErrno("write", errno);
      }
      if (auto s = Wait(POLLOUT, write_wake_.get(), write_deadline_); !s.ok()) return s.error();
    } while (done < data.size());
    return base::Ok();
  }

  base::Status CloseWrite() override {
    // Ends only the sending direction; reading goes on until the peer finishes.
    if (::shutdown(fd_.get(), SHUT_WR) != 0) return Error::FromErrno("close write", errno);
    return base::Ok();
  }

  void Close() override {
    // The first call alone does the work. The flag is set before the signals, so a woken thread
    // finds it.
    if (closed_.exchange(true)) return;
    ::shutdown(fd_.get(), SHUT_RDWR);
    read_wake_.Signal();
    write_wake_.Signal();
  }

  void SetReadDeadline(std::optional<Clock::time_point> d) override {
    // Stored before the signal, so the woken Wait loads the new value. With nobody waiting, the
    // signal stays pending and costs the next Wait one extra round.
    read_deadline_ = ToTicks(d);
    read_wake_.Signal();
  }
  void SetWriteDeadline(std::optional<Clock::time_point> d) override {
    write_deadline_ = ToTicks(d);
    write_wake_.Signal();
  }

  int fd() const override { return fd_.get(); }
  int wake_fd() const override { return read_wake_.get(); }
  base::Result<size_t> TryRead(std::span<std::uint8_t> buffer) override {
    if (closed_) return Error("use of closed connection");
    return TryReceive(fd_.get(), buffer);
  }
  base::Result<size_t> TryWrite(std::span<const std::uint8_t> data) override {
    if (closed_) return Error("use of closed connection");
    return TrySend(fd_.get(), data);
  }

 private:
  // Returns Ok once the socket is worth another try, not when data is certain; Read and Write
  // therefore loop.
  base::Status Wait(short events, int wake_fd, const std::atomic<int64_t>& deadline) {
    for (;;) {
      const int64_t until = deadline.load();
      int timeout = -1;
      if (until != kNoDeadline) {
        auto left = Clock::time_point(Clock::duration(until)) - Clock::now();
        if (left <= Clock::duration::zero()) return Error::DeadlineExceeded();
        // Rounded up: 0.4 ms left becomes 1, where truncation to 0 would make poll return at once
        // and spin until the deadline.
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd fds[2] = {{fd_.get(), events, 0}, {wake_fd, POLLIN, 0}};
      int rc = ::poll(fds, 2, timeout);
      if (rc < 0 && errno != EINTR) return Error::FromErrno("poll", errno);
      // Left unread, the signal would make each later poll return immediately.
      if (fds[1].revents & POLLIN) {
        uint64_t drained;
        (void)!::read(wake_fd, &drained, sizeof(drained));
      }
      // Tested before the socket's events, because the shutdown in Close makes the socket look
      // ready too.
      if (closed_) return Error("use of closed connection");
      // Includes POLLERR and POLLHUP, which poll reports unasked; the caller's next recv or send
      // then picks up the actual outcome.
      if (fds[0].revents != 0) return base::Ok();
      // A moved deadline or a time-out: look at the deadline again.
    }
  }

  base::UniqueFd fd_;
  const SocketKind kind_;
  // One for each direction, so a waiting reader cannot drain a signal meant for the writer.
  base::WakeFd read_wake_;
  base::WakeFd write_wake_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> read_deadline_{kNoDeadline};
  std::atomic<int64_t> write_deadline_{kNoDeadline};
};

}  // namespace

std::unique_ptr<FlowConn> StackFlowConn(std::unique_ptr<netstack::Conn> conn) {
  return std::make_unique<StackConn>(std::move(conn));
}

// Takes over the descriptor. The kind must match the socket, as it decides how zero-byte reads and
// partial writes are treated.
std::unique_ptr<FlowConn> SocketFlowConn(base::UniqueFd fd, SocketKind kind) {
  return std::make_unique<SocketConn>(std::move(fd), kind);
}

}  // namespace lumitrove::engine
