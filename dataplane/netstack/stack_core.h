#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "dataplane/netstack/namespace_thread.h"
#include "dataplane/netstack/read_order.h"
#include "dataplane/netstack/stack.h"
#include "ip/packet.h"

namespace lumitrove::netstack::detail {

// A TCP attempt from its SYN until its connection closes. Guarded by StackCore::flow_tables_mu_.
struct PendingTcp {
  enum class State { kHeld, kAdmitted, kAnswered };

  std::weak_ptr<StackCore> core;
  ip::TransportView view;
  std::vector<uint8_t> syn;  // as injected, header included
  Endpoint source;
  Endpoint destination;
  State state = State::kHeld;
  bool waiting = false;               // Accept() waits for the handshake
  base::UniqueFd accepted;            // the handshake's socket, handed over by the acceptor
  std::optional<base::WakeFd> ready;  // `accepted` was set
};

// What a Stack shares with its connections and attempts, which may outlive the Stack object.
class StackCore : public std::enable_shared_from_this<StackCore> {
 public:
  static base::Result<std::shared_ptr<StackCore>> Create(const StackOptions& options);
  ~StackCore();

  base::Status Inject(std::span<const uint8_t> packet);
  base::Status InjectFrame(std::span<const uint8_t> frame);
  base::Result<size_t> Next(std::span<uint8_t> buffer, const base::Context& ctx);
  base::Result<size_t> NextFrame(std::span<uint8_t> buffer, const base::Context& ctx,
                                 int wake_fd = -1);
  base::Result<size_t> TryNextFrame(std::span<uint8_t> buffer);
  base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, std::string_view network,
                                           std::string_view address, uint16_t port);
  base::Result<base::UniqueFd> DialSocket(const base::Context& ctx, std::string_view network,
                                          std::string_view address, uint16_t port);
  base::Result<base::UniqueFd> StartDial(std::string_view network, std::string_view address,
                                         uint16_t port);
  base::Result<std::unique_ptr<Conn>> FinishDial(const base::Context& ctx, std::string_view network,
                                                 base::UniqueFd started);
  void SetTcpForwarder(int max_pending, TcpForwarder forwarder);
  void SetUdpForwarder(UdpForwarder forwarder);
  void Close();
  int mtu() const { return options_.mtu; }

  base::Result<std::unique_ptr<Conn>> AcceptAttempt(const std::shared_ptr<PendingTcp>& pending,
                                                    const base::Context& ctx);
  void ResetAttempt(const std::shared_ptr<PendingTcp>& pending);
  base::Result<std::unique_ptr<Conn>> CreateUdpEndpoint(const ip::FlowKey& key);

  // Called by a Conn's destructor.
  void Forget(Conn* conn);

 private:
  // Counts a call that uses the stack's descriptors; Close() waits for all of them to leave.
  class Use {
   public:
    explicit Use(StackCore& core);
    ~Use();
    bool ok() const { return ok_; }

   private:
    StackCore& core_;
    bool ok_;
  };

  explicit StackCore(const StackOptions& options)
      : options_(options), header_(options.segmentation_offload ? ip::kVirtioNetHeaderSize : 0) {}
  base::Status SetUp();
  base::Status WriteTun(std::span<const uint8_t> frame);
  // The device's next frame, or a crafted packet (with a header of zeros under offload); 0 once
  // wake_fd (when not -1) is readable.
  base::Result<size_t> ReadTun(std::span<uint8_t> buffer, const base::Context& ctx,
                               int wake_fd = -1);
  // A crafted packet, else (when read_device) a frame the device has ready now; 0 when there is
  // neither.
  base::Result<size_t> ReadReady(std::span<uint8_t> buffer, bool read_device);
  // `frame` is the packet with its header, or empty when the packet came without one.
  base::Status Deliver(std::span<const uint8_t> frame, std::span<const uint8_t> packet);
  base::Status WritePacket(std::span<const uint8_t> frame, std::span<const uint8_t> packet);
  // true: the packet was dealt with here and must not reach the TUN device.
  bool InterceptSyn(std::span<const uint8_t> frame, std::span<const uint8_t> packet,
                    const ip::TransportView& view);
  bool InterceptDatagram(std::span<const uint8_t> packet, const ip::TransportView& view);
  void QueueCrafted(std::vector<uint8_t> packet);
  // Accepts what the listener holds and hands each connection to its waiting attempt, up to
  // `own`'s, which is left for its caller to take (nullptr: all of them).
  void AcceptReady(int listener, const PendingTcp* own = nullptr);
  base::Result<std::unique_ptr<Conn>> Adopt(base::UniqueFd fd, bool stream,
                                            std::function<void()> on_close);
  base::Status WaitConnected(int fd, const base::Context& ctx);
  // A new non-blocking socket of the namespace (family AF_INET or AF_INET6, type SOCK_STREAM or
  // SOCK_DGRAM). Sockets belong to the namespace they are made in, so only the namespace's thread
  // makes them: it makes a batch at a time and the spares serve the next calls, so that a dial
  // or a new flow seldom waits for that thread.
  base::Result<base::UniqueFd> NewSocket(int family, int type);

  const StackOptions options_;
  const size_t header_;  // virtio-net header in front of every frame, or 0
  std::unique_ptr<NamespaceThread> namespace_;
  base::UniqueFd tun_;
  ReadOrder read_order_;  // of the reads of tun_
  // Set up to Close(), which gives them back.
  std::optional<base::WakeFd> closed_fd_;   // a latch: the stack is closing
  std::optional<base::WakeFd> crafted_fd_;  // a crafted packet is queued
  base::UniqueFd listen4_;
  base::UniqueFd listen6_;
  std::atomic<bool> closed_{false};
  std::atomic<int> users_{0};
  std::once_flag close_once_;

  std::mutex next_mu_;  // Next() with offload: one cutter at a time
  std::vector<uint8_t> frame_buffer_;
  std::deque<std::vector<uint8_t>> segments_;

  std::mutex crafted_mu_;
  std::deque<std::vector<uint8_t>> crafted_;

  std::mutex new_flow_mu_;  // one new-flow decision at a time, forwarder call included
  std::mutex flow_tables_mu_;
  TcpForwarder tcp_forwarder_;
  UdpForwarder udp_forwarder_;
  int max_pending_ = 0;
  int pending_ = 0;
  std::unordered_map<ip::FlowKey, std::shared_ptr<PendingTcp>, ip::FlowKeyHash> tcp_flows_;
  std::unordered_set<ip::FlowKey, ip::FlowKeyHash> udp_flows_;

  static constexpr size_t kSpareSockets = 16;
  std::mutex spare_mu_;
  std::array<std::vector<base::UniqueFd>, 4> spare_sockets_;  // by family and type

  std::mutex conns_mu_;
  std::unordered_set<Conn*> conns_;
};

}  // namespace lumitrove::netstack::detail
