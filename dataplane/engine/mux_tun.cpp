/*
 * Merges two sources of packets for one reader and sorts the packets that come the other way.
 * WriteRaw queues single packets; the reading call pulls the stack's frames itself with mu_
 * released, and pull_wake_ interrupts it when a packet is queued or Close runs. Queued packets go
 * out before another frame is pulled. Write and WriteBatch pass packets to the tap, the stack or
 * the local writer without taking mu_.
 */
#include "dataplane/engine/mux_tun.h"

#include <algorithm>
#include <cstring>

#include "dataplane/netstack/virtio_frame.h"
#include "ip/packet_transport.h"
#include "ip/virtio_frame.h"

namespace lumitrove::engine {
namespace {

using base::Error;

constexpr std::uint8_t kIcmpEchoReply = 0;
constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::uint8_t kIcmpv6FirstInformational = 128;

Error Closed() { return Error("closed"); }

// ICMPv6 keeps types below 128 for errors: 3 (time exceeded) counts, 129 (echo reply) does not.
// For ICMP, each type but the two echo ones counts. The empty check guards payload[0].
bool IsIcmpError(const ip::TransportPayload& t) {
  if (t.payload.empty()) return false;
  const std::uint8_t type = t.payload[0];
  if (t.protocol == ip::kProtocolIcmp) return type != kIcmpEchoReply && type != kIcmpEchoRequest;
  if (t.protocol == ip::kProtocolIcmpv6) return type < kIcmpv6FirstInformational;
  return false;
}

}  // namespace

// Each closure holds its own reference, so the stack lives as long as one of them does.
OutboundPackets OutboundPacketsOf(std::shared_ptr<netstack::Stack> stack) {
  OutboundPackets p;
  p.inject = [stack](std::span<const std::uint8_t> packet) { return stack->Inject(packet); };
  p.inject_frame = [stack](std::span<const std::uint8_t> frame) {
    return stack->InjectFrame(frame);
  };
  p.next_frame = [stack](std::span<std::uint8_t> frame, const base::Context& ctx, int wake_fd) {
    return stack->NextFrame(frame, ctx, wake_fd);
  };
  p.try_next_frame = [stack](std::span<std::uint8_t> frame) { return stack->TryNextFrame(frame); };
  p.close = [stack] { stack->Close(); };
  p.mtu = stack->mtu();
  return p;
}

MuxTun::MuxTun(OutboundPackets stack, LocalWriter to_local, DatagramTap tap)
    : stack_(std::move(stack)), to_local_(std::move(to_local)), tap_(std::move(tap)) {}

MuxTun::~MuxTun() { Close(); }

PacketBatch MuxTun::SpareBatchLocked() {
  if (spare_.empty()) return {};
  PacketBatch batch = std::move(spare_.back());
  spare_.pop_back();
  batch.Clear();
  return batch;
}

void MuxTun::WakePullLocked() {
  if (!pulling_) return;
  // Clearing the flag also tells PullLocked that it was woken, and further packets queued during
  // the same wait add no signal.
  pulling_ = false;  // one signal per wait
  pull_wake_.Signal();
}

base::Status MuxTun::WriteRaw(std::span<const std::uint8_t> packet) {
  std::unique_lock lock(mu_);
  // Blocks the caller while the queue is full, until TakeLocked makes room or Close runs.
  room_.wait(lock, [&] { return closed_ || queued_ < kMuxQueuePackets; });
  if (closed_) return Closed();
  PacketBatch batch = SpareBatchLocked();
  batch.Append(packet);
  ++queued_;
  batches_.push_back(std::move(batch));
  WakePullLocked();
  return base::Ok();
}

// Needs queued_ > 0. front_taken_ indexes the next packet of the front batch: with three packets
// it goes 0, 1, 2, and at 3 the batch is recycled and the index starts over. A packet too large
// for the buffer is dropped, so the next read moves on instead of failing on it again.
base::Result<size_t> MuxTun::TakeLocked(std::span<std::uint8_t> buffer, size_t header_size) {
  const PacketBatch& front = batches_.front();
  const std::span<const std::uint8_t> packet = front[front_taken_];
  const bool fits = header_size + packet.size() <= buffer.size();
  if (fits) {
    std::memset(buffer.data(), 0, header_size);
    std::memcpy(buffer.data() + header_size, packet.data(), packet.size());
  }
  --queued_;
  if (++front_taken_ == front.size()) {
    // Only a few are kept: the reader needs one at a time, raw() callers one each.
    constexpr size_t kSpareBatches = 8;
    if (spare_.size() < kSpareBatches) spare_.push_back(std::move(batches_.front()));
    batches_.pop_front();
    front_taken_ = 0;
  }
  room_.notify_all();
  if (!fits) return Error("short buffer");
  return header_size + packet.size();
}

base::Result<size_t> MuxTun::PullLocked(std::unique_lock<std::mutex>& lock,
                                        const base::Context& ctx, std::span<std::uint8_t> frame) {
  // The reader fetches the stack's next frame itself: one task less to wake per frame.
  pulling_ = true;
  // pulling_ is set before the lock is released, so a packet queued from here on signals
  // pull_wake_; the signal stays readable even if it comes before next_frame waits.
  lock.unlock();
  base::Result<size_t> got = stack_.next_frame(frame, ctx, pull_wake_.get());
  lock.lock();
  const bool woken = !pulling_;  // by WriteRaw() or Close
  pulling_ = false;
  if (woken) pull_wake_.Drain();
  // Zero sends the caller round its loop, where it finds the queued packet, the close or the ended
  // ctx. A frame that arrived together with a wake is still returned.
  if (!got.ok() && (woken || closed_ || ctx.Done())) return size_t{0};
  return got;
}

base::Result<size_t> MuxTun::Read(const base::Context& ctx, std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mu_);
  // PullLocked fills cut_frame_ with mu_ released, so one task at a time may call Read.
  cut_frame_.resize(netstack::kMaxFrameSize);
  for (;;) {
    if (closed_) return Closed();
    if (queued_ > 0) return TakeLocked(buffer, 0);
    if (ctx.Done()) return ctx.Err();
    base::Result<size_t> n = PullLocked(lock, ctx, cut_frame_);
    if (!n.ok()) return n.error();
    if (*n == 0) continue;
    PacketBatch batch = SpareBatchLocked();
    // A frame that cannot be cut is dropped, as a device drops a packet it cannot send.
    (void)netstack::SegmentFrame(std::span(cut_frame_).first(*n),
                                 [&batch](std::span<const std::uint8_t> p) { batch.Append(p); });
    // An empty batch must not be queued: TakeLocked would index a packet it does not have.
    if (batch.empty()) continue;
    // This may exceed kMuxQueuePackets, which holds back WriteRaw alone; the reader cannot wait
    // for room that it makes itself.
    queued_ += batch.size();
    batches_.push_back(std::move(batch));
  }
}

// Gives what is already queued, such as the rest of a cut frame, and does not ask the stack: 0
// says nothing about frames waiting there.
base::Result<size_t> MuxTun::TryRead(std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mu_);
  if (closed_) return Closed();
  if (queued_ == 0) return size_t{0};
  return TakeLocked(buffer, 0);
}

base::Result<size_t> MuxTun::ReadFrame(const base::Context& ctx, std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Closed();
    // A queued packet has no header of its own, so it goes out behind a zeroed one.
    if (queued_ > 0) return TakeLocked(buffer, ip::kVirtioNetHeaderSize);
    if (ctx.Done()) return ctx.Err();
    base::Result<size_t> n = PullLocked(lock, ctx, buffer);
    if (!n.ok() || *n > 0) return n;
  }
}

base::Result<size_t> MuxTun::TryReadFrame(std::span<std::uint8_t> buffer) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Closed();
    if (queued_ > 0) return TakeLocked(buffer, ip::kVirtioNetHeaderSize);
  }
  return stack_.try_next_frame(buffer);
}

base::Status MuxTun::Write(std::span<const std::uint8_t> packet) {
  auto t = ip::PacketTransport(packet);
  if (!t.ok()) return t.error();
  if (t->protocol == ip::kProtocolUdp && tap_ && tap_(packet)) return base::Ok();
  if (t->protocol == ip::kProtocolTcp || t->protocol == ip::kProtocolUdp)
    return stack_.inject(packet);
  // An ICMP error may concern a flow of the stack or one of the local system, so both get it; the
  // local write alone decides the result.
  if (IsIcmpError(*t)) (void)stack_.inject(packet);
  return to_local_(packet);
}

base::Status MuxTun::WriteBatch(std::span<const std::span<const std::uint8_t>> packets) {
  // A run is at most 64 KiB, the most one frame carries.
  constexpr size_t kMaxRun = 64;
  base::Status first = base::Ok();
  while (!packets.empty()) {
    const size_t run = stack_.inject_frame
                           ? ip::TcpRunLength(packets.first(std::min(packets.size(), kMaxRun)))
                           : 1;
    base::Status s = base::Ok();
    if (run == 1) {
      s = Write(packets[0]);
    } else {
      // Only the tunnel device's delivering thread writes a batch at a time, but a frame per
      // thread costs nothing to keep right.
      thread_local std::vector<std::uint8_t> frame;
      frame.resize(ip::kMaxCoalescedHeaders);
      size_t payload_offset = 0;
      // Shrinks the frame to the headers actually written; the payloads follow. Three packets of
      // 1240 bytes with payload_offset 40 add 3 * 1200 = 3600 bytes behind them.
      frame.resize(ip::CoalescedHeaders(packets.first(run), frame, payload_offset));
      for (auto packet : packets.first(run)) {
        frame.insert(frame.end(), packet.begin() + payload_offset, packet.end());
      }
      s = stack_.inject_frame(frame);
    }
    // A failure does not stop the batch: if the second of five single packets fails, the other
    // three are still tried and the second's error is returned.
    if (!s.ok() && first.ok()) first = s;
    packets = packets.subspan(run);
  }
  return first;
}

void MuxTun::Close() {
  // Runs once, so the destructor may follow an explicit Close. Packets still queued are not
  // delivered, since reads check closed_ first.
  std::call_once(close_once_, [this] {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      room_.notify_all();
      WakePullLocked();
    }
    stack_.close();
  });
}

}  // namespace lumitrove::engine
