#pragma once

// The packet device the tunnel device reads and writes. What it reads is headed into the tunnel:
// the local packets that no stack terminates, queued, and the outbound stack's packets, which
// the reading task fetches itself whenever nothing is queued (no task of its own hands them
// over). What the tunnel device writes came out of the tunnel and is sorted between the
// outbound stack and the local TUN.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/wake_fd.h"
#include "dataplane/awg/packet_device.h"
#include "dataplane/engine/packet_batch.h"
#include "dataplane/netstack/stack.h"

namespace lumitrove::engine {

// The outbound stack as the multiplexer needs it; replaceable so that routing can be watched.
// Its frames are those of a TUN device with segmentation offload: a virtio-net header, then one
// packet or one large segment.
struct OutboundPackets {
  std::function<base::Status(std::span<const std::uint8_t>)> inject;
  // One frame (virtio-net header and packet) in.
  std::function<base::Status(std::span<const std::uint8_t>)> inject_frame;
  // Reads the next frame the stack sends into the buffer (room for netstack::kMaxFrameSize)
  // and returns its size; fails once the context ends or the stack closes, and returns 0 once
  // wake_fd is readable (it is not drained there).
  std::function<base::Result<size_t>(std::span<std::uint8_t>, const base::Context&, int wake_fd)>
      next_frame;
  // The next frame if the stack has one ready now, else 0; never waits.
  std::function<base::Result<size_t>(std::span<std::uint8_t>)> try_next_frame;
  std::function<void()> close;
  int mtu = 0;
};

// Over a stack with segmentation offload: its segments cross the stack's TUN as one frame each
// and reach the tunnel device whole, whose sealing threads cut them.
OutboundPackets OutboundPacketsOf(std::shared_ptr<netstack::Stack> stack);

// Writes one packet to the local TUN.
using LocalWriter = std::function<base::Status(std::span<const std::uint8_t>)>;

// Offered every UDP packet out of the tunnel before it goes on; true: taken, it goes no further.
using DatagramTap = std::function<bool(std::span<const std::uint8_t>)>;

// raw() waits while this many packets are queued. What the reader fetched from the stack itself
// is queued beyond that bound: it is read next.
inline constexpr size_t kMuxQueuePackets = 512;

class MuxTun final : public awg::PacketDevice {
 public:
  MuxTun(OutboundPackets stack, LocalWriter to_local, DatagramTap tap = nullptr);
  ~MuxTun() override;
  MuxTun(const MuxTun&) = delete;
  MuxTun& operator=(const MuxTun&) = delete;

  // One queued packet, else the first of what the outbound stack sends next (its frame cut into
  // packets), waiting for it until WriteRaw() queues a packet. A packet larger than the buffer is
  // dropped with a short-buffer error. Fails with "closed" once closed. One reading task at a
  // time, through these calls or the frame calls.
  base::Result<size_t> Read(const base::Context& ctx, std::span<std::uint8_t> buffer) override;
  // The next queued packet if there is one, else 0.
  base::Result<size_t> TryRead(std::span<std::uint8_t> buffer) override;
  // The tunnel device takes whole frames, as from an offloading TUN device: the stack's as they
  // come, a queued packet with a header of zeros (nothing to complete or cut).
  bool ReadsFrames() const override { return true; }
  // One queued packet as a frame, else the outbound stack's next frame read straight into the
  // buffer, waiting for it until WriteRaw() queues a packet. A queued packet larger than the buffer
  // is dropped with a short-buffer error. Fails with "closed" once closed.
  base::Result<size_t> ReadFrame(const base::Context& ctx, std::span<std::uint8_t> buffer) override;
  // The next queued packet as a frame, else the stack's next frame if it is ready now, else 0.
  base::Result<size_t> TryReadFrame(std::span<std::uint8_t> buffer) override;
  // TCP and UDP to the outbound stack; ICMP errors to both the outbound stack and the local TUN
  // (a connection of the stack may be the one they concern); everything else to the local TUN.
  base::Status Write(std::span<const std::uint8_t> packet) override;
  // As Write, packet by packet in order, except that consecutive segments of one TCP flow go to
  // a stack with segmentation offload as one frame: one write into its TUN instead of one each.
  base::Status WriteBatch(std::span<const std::span<const std::uint8_t>> packets) override;
  int Mtu() const override { return stack_.mtu; }
  // Closes the outbound stack too. Safe to repeat.
  void Close() override;

  // Queues a copy for the tunnel, waiting while the queue is full; "closed" once closed.
  base::Status WriteRaw(std::span<const std::uint8_t> packet);

 private:
  PacketBatch SpareBatchLocked();
  // Takes the front packet, behind header_size zeros; the queue is not empty.
  base::Result<size_t> TakeLocked(std::span<std::uint8_t> buffer, size_t header_size);
  // Waits for the stack's next frame with mu_ released; 0 when WriteRaw() or Close woke the wait
  // first, or the stack ended because of either or of ctx.
  base::Result<size_t> PullLocked(std::unique_lock<std::mutex>& lock, const base::Context& ctx,
                                  std::span<std::uint8_t> frame);
  // Ends the reader's wait for the stack, if it waits.
  void WakePullLocked();

  const OutboundPackets stack_;
  const LocalWriter to_local_;
  const DatagramTap tap_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<PacketBatch> batches_;
  size_t front_taken_ = 0;               // packets of the front batch already read
  size_t queued_ = 0;                    // packets not yet read
  std::vector<PacketBatch> spare_;       // read batches, their storage kept for reuse
  std::vector<std::uint8_t> cut_frame_;  // Read's frame from the stack, before it is cut
  // Ends the reader's wait for the stack: one descriptor for every wait, where a context of its
  // own for each would be made and torn down for nearly every packet.
  base::WakeFd pull_wake_;
  bool pulling_ = false;  // the reader waits for the stack and has not been woken
  bool closed_ = false;
  std::once_flag close_once_;
};

}  // namespace lumitrove::engine
