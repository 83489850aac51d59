#pragma once

// One side of a forwarded flow: a connection of a stack, or a kernel socket dialled out of the
// physical network. The flow's two copying directions share it, one reading and one writing, and
// the engine may close it from any task to cut the flow.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/netstack/conn.h"

namespace lumitrove::engine {

class FlowConn {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~FlowConn() = default;

  // Stream: some bytes, or Error::EndOfStream() once the peer finished. Datagram: one datagram.
  virtual base::Result<size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Stream: all of data. Datagram: data as one datagram.
  virtual base::Status Write(std::span<const std::uint8_t> data) = 0;
  // Finishes the sending direction of a stream; reading goes on.
  virtual base::Status CloseWrite() = 0;
  // Wakes every waiting call; idempotent, from any task.
  virtual void Close() = 0;
  // A passed deadline fails calls with Error::DeadlineExceeded(); moving it wakes a waiting call.
  virtual void SetReadDeadline(std::optional<Clock::time_point> deadline) = 0;
  virtual void SetWriteDeadline(std::optional<Clock::time_point> deadline) = 0;

  // For one task that serves both directions of a stream with a poll of its own. The socket
  // number stays valid while the connection lives. Close() signals wake_fd() (an eventfd that the
  // poller drains), after which TryRead and TryWrite fail.
  virtual int fd() const = 0;
  virtual int wake_fd() const = 0;
  // Without waiting: some bytes, 0 when none have come yet, Error::EndOfStream() once the peer
  // finished, or the failure.
  virtual base::Result<size_t> TryRead(std::span<std::uint8_t> buffer) = 0;
  // Without waiting: how many bytes of data the connection took (0: no room yet), or the failure.
  virtual base::Result<size_t> TryWrite(std::span<const std::uint8_t> data) = 0;
};

std::unique_ptr<FlowConn> StackFlowConn(std::unique_ptr<netstack::Conn> conn);

enum class SocketKind {
  kStream,    // TCP or a Unix stream: an empty read is the end
  kDatagram,  // UDP: an empty read is an empty datagram
  kMessages,  // a Unix sequenced-packet socket: boundaries kept, an empty read is the end
};

// fd: a connected socket of that kind.
std::unique_ptr<FlowConn> SocketFlowConn(base::UniqueFd fd, SocketKind kind);

}  // namespace lumitrove::engine
