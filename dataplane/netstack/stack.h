#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/netstack/conn.h"
#include "ip/virtio_frame.h"

namespace lumitrove::ip {
struct FlowKey;
}  // namespace lumitrove::ip

namespace lumitrove::netstack {

namespace detail {
class StackCore;
struct PendingTcp;
}  // namespace detail

// The largest packet Next() returns.
inline constexpr size_t kMaxPacketSize = 65535;
// With segmentation offload every frame of InjectFrame() and NextFrame() has the kernel's
// virtio-net header in front of its packet.
inline constexpr size_t kMaxFrameSize = kMaxPacketSize + ip::kVirtioNetHeaderSize;
// The stacks' own sockets take their local ports from 32768 up to this; the ports above are left
// to datagrams that a caller builds itself from a stack's address.
inline constexpr uint16_t kEphemeralPortsLast = 60999;

struct StackOptions {
  int mtu = 1420;
  // The stack's own addresses ("10.8.0.2", "fd00::2"), each with a full-length prefix.
  std::vector<std::string> addresses;
  // Accepts TCP connections and UDP flows to any destination address and port (the inbound
  // stack); their forwarders decide what becomes of each.
  bool promiscuous = false;
  // The TUN device speaks virtio-net headers with checksum and TCP segmentation offload: the
  // stack's TCP hands over segments of up to 64 KiB, so a stream crosses in a few large frames
  // instead of many packets. NextFrame() and InjectFrame() pass such frames as they are (to and
  // from another offloading TUN device); Next() cuts them into plain packets, Inject() takes
  // plain packets as always.
  bool segmentation_offload = false;
};

// A TCP connection attempt held by an inbound stack: the client's SYN has not reached the
// stack's TCP yet, so the client has seen no answer. Accept() lets it in and returns the
// connection once the handshake is done; Reset() answers it with a reset. An attempt dropped
// without either is reset.
class TcpAttempt {
 public:
  TcpAttempt(TcpAttempt&&) noexcept;
  TcpAttempt& operator=(TcpAttempt&&) noexcept;
  ~TcpAttempt();

  const Endpoint& source() const;       // the client
  const Endpoint& destination() const;  // where it wanted to go

  base::Result<std::unique_ptr<Conn>> Accept(const base::Context& ctx);
  void Reset();

 private:
  friend class detail::StackCore;
  explicit TcpAttempt(std::shared_ptr<detail::PendingTcp> pending);
  std::shared_ptr<detail::PendingTcp> pending_;
};

// The first datagram of a new UDP flow at an inbound stack, offered to the UDP forwarder.
class UdpFlowRequest {
 public:
  const Endpoint& source() const { return source_; }
  const Endpoint& destination() const { return destination_; }
  // The flow's connection on the stack's side; the first datagram and every later one of the
  // flow arrive on it, and what is written to it goes to the client from `destination`.
  base::Result<std::unique_ptr<Conn>> CreateEndpoint();

 private:
  friend class detail::StackCore;
  UdpFlowRequest(detail::StackCore* core, const ip::FlowKey* key, Endpoint source,
                 Endpoint destination)
      : core_(core), key_(key), source_(std::move(source)), destination_(std::move(destination)) {}
  detail::StackCore* core_;
  const ip::FlowKey* key_;
  Endpoint source_;
  Endpoint destination_;
  bool created_ = false;
};

// Takes ownership of a new attempt. Runs on the thread that called Inject(), so it must return
// promptly: hand the attempt to a task of its own.
using TcpForwarder = std::function<void(TcpAttempt attempt)>;
// Answers whether it took the flow (after CreateEndpoint()). Runs on the thread that called
// Inject(). A datagram not taken is answered like one to a closed port.
using UdpForwarder = std::function<bool(UdpFlowRequest& request)>;

// A TCP/IP stack: the kernel's own, in a private network namespace of this process, with one
// TUN device whose other side is Inject() and Next(). IPv4 and IPv6. Routes send everything
// to the TUN device; nothing is delivered between two stacks except through their packets.
class Stack {
 public:
  // Errors: "stack setup: <reason>".
  static base::Result<std::unique_ptr<Stack>> Create(const StackOptions& options);
  ~Stack();  // closes
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // One raw IP packet in, as if it arrived on the stack's interface.
  // Errors: "empty packet", "invalid IP version", "stack closed".
  base::Status Inject(std::span<const uint8_t> packet);
  // With segmentation offload only: one frame (header and packet) in.
  base::Status InjectFrame(std::span<const uint8_t> frame);
  // Waits for the next packet the stack sends and copies it into buffer (kMaxPacketSize bytes
  // hold any; kMaxFrameSize with segmentation offload). Error::EndOfStream() once ctx ends or the
  // stack is closed.
  base::Result<size_t> Next(std::span<uint8_t> buffer, const base::Context& ctx);
  // With segmentation offload only: the next frame as the TUN device gave it (kMaxFrameSize
  // bytes hold any).
  base::Result<size_t> NextFrame(std::span<uint8_t> buffer, const base::Context& ctx);
  // The same, but also ends with 0 (no frame) as soon as wake_fd is readable; wake_fd is not
  // drained here. For a reader that has something else to attend to now and then.
  base::Result<size_t> NextFrame(std::span<uint8_t> buffer, const base::Context& ctx, int wake_fd);
  // With segmentation offload only: the next frame if one is ready now, else 0; never waits.
  // Also 0 without looking when the last wait for a frame took long, as one seldom follows
  // right behind such a frame. Error::EndOfStream() once the stack is closed.
  base::Result<size_t> TryNextFrame(std::span<uint8_t> buffer);
  int mtu() const;

  // Opens a "tcp" or "udp" connection from the stack's own addresses to address:port.
  // Errors: "unsupported transport", "invalid address", the connect's failure, "stack closed".
  base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, std::string_view network,
                                           std::string_view address, uint16_t port);
  // Dial in two steps, for a caller that sets a connection off at once and waits for it on
  // another task: StartDial makes the socket and begins to connect it (the SYN leaves before
  // StartDial returns), FinishDial waits until it is connected and adopts it as Dial does.
  // Errors as Dial's.
  base::Result<base::UniqueFd> StartDial(std::string_view network, std::string_view address,
                                         uint16_t port);
  base::Result<std::unique_ptr<Conn>> FinishDial(const base::Context& ctx, std::string_view network,
                                                 base::UniqueFd started);
  // The same, as a bare non-blocking socket of the stack's namespace that the caller owns: for
  // a short exchange (one DNS question) that needs none of a Conn's wake-ups and deadlines. The
  // stack's Close() does not cut it; bound it with ctx.
  base::Result<base::UniqueFd> DialSocket(const base::Context& ctx, std::string_view network,
                                          std::string_view address, uint16_t port);

  // Promiscuous stacks only. At most max_pending attempts wait for the forwarder at once; a
  // SYN beyond that is dropped (the client sends it again).
  void SetTcpForwarder(int max_pending, TcpForwarder forwarder);
  void SetUdpForwarder(UdpForwarder forwarder);

  // Stops the stack: every waiting call returns, every connection is cut, the namespace and
  // all its descriptors and its thread are released. Idempotent.
  void Close();

 private:
  explicit Stack(std::shared_ptr<detail::StackCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::StackCore> core_;
};

}  // namespace lumitrove::netstack
