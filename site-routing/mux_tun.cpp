/*
 * Merges packets from a network stack with those passed to raw into one bounded queue that Read
 * drains, and sorts outgoing packets between that stack and the Android side. The pump thread
 * moves packets from the stack to the queue, and one mutex and condition variable serve both ends.
 * Close releases every waiter.
 */
#include "site-routing/mux_tun.h"

#include <cstring>

#include "site-routing/packet_transport.h"

namespace lumitrove::siterouting {
namespace {

using base::Error;

constexpr std::uint8_t kIcmpEchoReply = 0;
constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::uint8_t kIcmpv6FirstInformational = 128;

Error Closed() { return Error("closed"); }

// The first payload byte is the ICMP type. For IPv4 each type but echo reply and echo request
// counts, so 3 (destination unreachable) does. ICMPv6 keeps types below 128 for errors, so 1
// counts and 128 does not.
bool IsIcmpError(const TransportPayload& t) {
  if (t.payload.empty()) return false;
  const std::uint8_t type = t.payload[0];
  if (t.protocol == kProtocolIcmp) return type != kIcmpEchoReply && type != kIcmpEchoRequest;
  if (t.protocol == kProtocolIcmpv6) return type < kIcmpv6FirstInformational;
  return false;
}

}  // namespace

OutboundPackets OutboundPacketsOf(std::shared_ptr<netstack::Stack> stack) {
  OutboundPackets p;
  p.inject = [stack](std::span<const std::uint8_t> packet) { return stack->Inject(packet); };
  p.next = [stack](std::span<std::uint8_t> buffer, const base::Context& ctx) {
    return stack->Next(buffer, ctx);
  };
  p.close = [stack] { stack->Close(); };
  p.mtu = stack->mtu();
  return p;
}

muxTUN::muxTUN(OutboundPackets stack, LocalWriter toAndroid)
    : stack_(std::move(stack)),
      toAndroid_(std::move(toAndroid)),
      ctx_(base::Context().WithCancel()) {
  // Started in the body, once stack_ and ctx_ are built, since Pump uses both.
  pump_ = std::thread([this] { Pump(); });
}

muxTUN::~muxTUN() {
  Close();
  if (pump_.joinable()) pump_.join();
}

void muxTUN::Pump() {
  std::vector<std::uint8_t> buffer(netstack::kMaxPacketSize);
  for (;;) {
    auto n = stack_.next(buffer, ctx_);
    if (!n.ok()) return;
    if (!raw(std::span(buffer).first(*n)).ok()) return;
  }
}

base::Status muxTUN::raw(std::span<const std::uint8_t> packet) {
  // Pump reuses its buffer for the next packet, so the queue needs its own copy.
  std::vector<std::uint8_t> copy(packet.begin(), packet.end());
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || packets_.size() < kMuxQueuePackets; });
  if (closed_) return Closed();
  packets_.push_back(std::move(copy));
  // Readers and writers wait on the same condition variable; waking just one could pick a waiter
  // that cannot proceed.
  changed_.notify_all();
  return base::Ok();
}

base::Result<size_t> muxTUN::Read(const base::Context& ctx, std::span<std::uint8_t> buffer) {
  bool ctx_done = false;
  auto wake = ctx.OnDone([&] {
    std::lock_guard lock(mu_);
    ctx_done = true;
    changed_.notify_all();
  });
  std::vector<std::uint8_t> packet;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || ctx_done || !packets_.empty(); });
    if (closed_) return Closed();
    // A cancelled read returns before taking anything, so the packet stays for the next one.
    if (ctx_done) return ctx.Err();
    packet = std::move(packets_.front());
    packets_.pop_front();
    changed_.notify_all();
  }
  if (buffer.size() < packet.size()) return Error("short buffer");
  std::memcpy(buffer.data(), packet.data(), packet.size());
  return packet.size();
}

base::Status muxTUN::Write(std::span<const std::uint8_t> packet) {
  auto t = packetTransport(packet);
  if (!t.ok()) return t.error();
  if (t->protocol == kProtocolTcp || t->protocol == kProtocolUdp) return stack_.inject(packet);
  // An ICMP error may concern a flow of either side, so both get it; only the Android side's
  // result is returned.
  if (IsIcmpError(*t)) (void)stack_.inject(packet);
  return toAndroid_(packet);
}

void muxTUN::Close() {
  std::call_once(close_once_, [this] {
    // Cancelling ends the pump's wait in next, and closed_ then releases raw and Read. The
    // destructor calls Close again, which call_once turns into a no-op.
    ctx_.Cancel();
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      changed_.notify_all();
    }
    stack_.close();
  });
}

}  // namespace lumitrove::siterouting
