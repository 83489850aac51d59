#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"

namespace lumitrove::netstack {

namespace detail {
class StackCore;
}

// An address in its text form ("10.0.0.1", "fd00::1") and a port.
struct Endpoint {
  std::string address;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// One TCP connection or UDP flow inside a stack: a kernel socket of the stack's namespace.
//
// Every blocking call wakes when its deadline passes, its Context ends, the connection is
// closed from another thread or the stack is closed. Moving a deadline (to now, say) from
// another thread wakes a call already waiting. One reader and one writer may work at once.
class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Stream: some bytes, or Error::EndOfStream() once the peer finished sending.
  // Datagram: one datagram, cut to the buffer.
  base::Result<size_t> Read(std::span<uint8_t> buffer, const base::Context& ctx = {});
  // Stream: all of data, else the error that stopped it. Datagram: data as one datagram.
  base::Result<size_t> Write(std::span<const uint8_t> data, const base::Context& ctx = {});
  // Finishes this side's sending direction (TCP only); reading goes on.
  base::Status CloseWrite();
  // Releases the socket at once; calls waiting on another thread return. Idempotent.
  void Close();

  // std::nullopt: no deadline. A passed deadline fails calls with Error::DeadlineExceeded().
  void SetReadDeadline(std::optional<Clock::time_point> deadline);
  void SetWriteDeadline(std::optional<Clock::time_point> deadline);

  // The socket itself, for a caller that waits on it and reads and writes it on its own. The
  // number stays valid while the Conn lives: Close() leaves an inert socket under it, so a call
  // made afterwards fails instead of reaching a reused descriptor.
  int fd() const { return fd_.get(); }
  // Signalled by Close() (and a moved read deadline): a caller polling fd() on its own polls
  // this too, since shutting a socket down does not wake every kind of waiter.
  int read_wake_fd() const { return read_wake_.get(); }
  // The socket's own address and its peer's, asked of the kernel (empty once closed): a
  // connection that nobody asks spends no system call on them.
  Endpoint local() const;
  Endpoint remote() const;

 private:
  friend class detail::StackCore;
  Conn(std::shared_ptr<detail::StackCore> core, base::UniqueFd fd, bool stream,
       std::function<void()> on_close);

  base::Status WaitReady(short events, int wake_fd, const std::atomic<int64_t>& deadline,
                         const base::Context& ctx);
  base::Error ClosedError() const;
  // Shuts the socket and swaps its descriptor for an inert one, so that a call racing on
  // another thread never touches a reused descriptor number.
  void Sever(bool by_stack);

  std::shared_ptr<detail::StackCore> core_;
  base::UniqueFd fd_;
  base::WakeFd read_wake_;   // read deadline moved or closed
  base::WakeFd write_wake_;  // write deadline moved or closed
  bool stream_;
  std::function<void()> on_close_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> closed_by_stack_{false};
  std::atomic<int64_t> read_deadline_;
  std::atomic<int64_t> write_deadline_;
};

}  // namespace lumitrove::netstack
