#include "dataplane/engine/mux_tun.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ip/virtio_frame.h"

namespace lumitrove::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Ipv4(std::uint8_t protocol, Bytes payload) {
  Bytes p(20, 0);
  p[0] = 0x45;
  p[3] = static_cast<std::uint8_t>(20 + payload.size());
  p[9] = protocol;
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes Ipv6(std::uint8_t protocol, Bytes payload) {
  Bytes p(40, 0);
  p[0] = 0x60;
  p[5] = static_cast<std::uint8_t>(payload.size());
  p[6] = protocol;
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// An outbound stack that records what it is given and sends what the test feeds it.
class FakeOutbound {
 public:
  OutboundPackets Packets() {
    OutboundPackets p;
    p.inject = [this](std::span<const std::uint8_t> packet) {
      std::lock_guard lock(mu_);
      injected.emplace_back(packet.begin(), packet.end());
      return base::Status();
    };
    // Frames are recorded among the packets, their virtio-net header in front.
    p.inject_frame = p.inject;
    p.next_frame = [this](std::span<std::uint8_t> buffer, const base::Context& ctx,
                          int wake_fd) -> base::Result<size_t> {
      for (;;) {
        {
          std::lock_guard lock(mu_);
          if (closed || ctx.Done()) return base::Error::EndOfStream();
          if (!outgoing_.empty()) return TakeLocked(buffer);
        }
        pollfd fds[3] = {
            {changed_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}, {ctx.WaitFd(), POLLIN, 0}};
        ::poll(fds, 3, -1);
        if (fds[1].revents != 0) return size_t{0};
        changed_.Drain();
      }
    };
    p.try_next_frame = [this](std::span<std::uint8_t> buffer) -> base::Result<size_t> {
      std::lock_guard lock(mu_);
      if (closed) return base::Error::EndOfStream();
      if (outgoing_.empty()) return size_t{0};
      return TakeLocked(buffer);
    };
    p.close = [this] {
      std::lock_guard lock(mu_);
      closed = true;
      changed_.Signal();
    };
    p.mtu = 1400;
    return p;
  }

  // One packet, in a frame with nothing to complete or cut.
  void Send(const Bytes& packet) {
    Bytes frame(ip::kVirtioNetHeaderSize, 0);
    frame.insert(frame.end(), packet.begin(), packet.end());
    SendFrame(std::move(frame));
  }
  void SendFrame(Bytes frame) {
    std::lock_guard lock(mu_);
    outgoing_.push_back(std::move(frame));
    changed_.Signal();
  }

  std::vector<Bytes> Injected() {
    std::lock_guard lock(mu_);
    return injected;
  }

  bool closed = false;
  std::vector<Bytes> injected;

 private:
  std::mutex mu_;
  base::WakeFd changed_;        // signalled when a segment is fed or the stack closes
  std::deque<Bytes> outgoing_;  // frames

  // As a TUN device reads: what does not fit the buffer is cut off.
  size_t TakeLocked(std::span<std::uint8_t> buffer) {
    const Bytes& frame = outgoing_.front();
    const size_t n = std::min(frame.size(), buffer.size());
    std::copy_n(frame.begin(), n, buffer.begin());
    outgoing_.pop_front();
    return n;
  }
};

struct Fixture {
  FakeOutbound stack;
  std::mutex local_mu;
  std::vector<Bytes> local;
  MuxTun mux{stack.Packets(), [this](std::span<const std::uint8_t> p) {
               std::lock_guard lock(local_mu);
               local.emplace_back(p.begin(), p.end());
               return base::Status();
             }};
};

TEST(MuxTunTest, WritesFromTheTunnelAreSorted) {
  struct Case {
    std::string name;
    Bytes packet;
    bool to_stack;
    bool to_local;
  };
  const Case cases[] = {
      {"tcp", Ipv4(6, Bytes(20, 0)), true, false},
      {"udp over ipv6", Ipv6(17, Bytes(8, 0)), true, false},
      {"echo reply", Ipv4(1, {0, 0, 0, 0}), false, true},
      {"echo request", Ipv4(1, {8, 0, 0, 0}), false, true},
      {"destination unreachable", Ipv4(1, {3, 1, 0, 0}), true, true},
      {"icmpv6 packet too big", Ipv6(58, {2, 0, 0, 0}), true, true},
      {"icmpv6 neighbour advertisement", Ipv6(58, {136, 0, 0, 0}), false, true},
      {"icmp without a type", Ipv4(1, {}), false, true},
      {"gre", Ipv4(47, {1, 2}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.mux.Write(c.packet).ok());
    EXPECT_EQ(f.stack.Injected(), c.to_stack ? std::vector<Bytes>{c.packet} : std::vector<Bytes>{});
    EXPECT_EQ(f.local, c.to_local ? std::vector<Bytes>{c.packet} : std::vector<Bytes>{});
  }
  Fixture f;
  EXPECT_EQ(f.mux.Write(Bytes{0x45, 0}).error().text(), "short IPv4 packet");
  EXPECT_TRUE(f.stack.Injected().empty());
  EXPECT_TRUE(f.local.empty());
}

// A TCP segment over IPv4 from 10.0.0.1:80 to 10.0.0.2:90 with flags ACK and PSH as given.
Bytes TcpSegment(std::uint32_t sequence, size_t payload, bool push = false) {
  Bytes t(20, 0);
  t[1] = 80;
  t[3] = 90;
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  t[12] = 0x50;
  t[13] = push ? 0x18 : 0x10;
  for (size_t i = 0; i < payload; ++i) t.push_back(static_cast<std::uint8_t>(sequence + i));
  Bytes p = Ipv4(6, t);
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  p[8] = 64;
  const std::uint8_t addresses[] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  return p;
}

std::vector<Bytes> CutFrame(const Bytes& frame) {
  ip::FrameSegmenter segments;
  EXPECT_TRUE(segments.Reset(frame).ok());
  std::vector<Bytes> out;
  while (segments.HasNext()) {
    Bytes packet(1500);
    auto n = segments.Next(packet);
    if (!n.ok()) break;
    packet.resize(*n);
    out.push_back(std::move(packet));
  }
  return out;
}

// A frame of a TCP segment of 1,200 bytes that offload cuts into packets of 500.
Bytes LargeSegmentFrame() {
  Bytes large(ip::kVirtioNetHeaderSize, 0);
  const std::uint8_t header[] = {1, 1, 40, 0, 0xf4, 0x01, 20, 0, 16, 0};
  std::copy(std::begin(header), std::end(header), large.begin());
  const Bytes packet = TcpSegment(1000, 1200, true);
  large.insert(large.end(), packet.begin(), packet.end());
  return large;
}

Bytes PlainFrame(const Bytes& packet) {
  Bytes frame(ip::kVirtioNetHeaderSize, 0);
  frame.insert(frame.end(), packet.begin(), packet.end());
  return frame;
}

// Consecutive segments of one flow reach the stack as one frame that cuts back into them; what
// cannot join a run goes on as a packet, and the batch keeps its order.
TEST(MuxTunTest, BatchWritesSegmentsOfOneFlowAsOneFrame) {
  // As the far end's segmentation offload cuts them: checksums complete, IP ids counting up.
  const std::vector<Bytes> run = CutFrame(LargeSegmentFrame());
  ASSERT_EQ(run.size(), 3u);
  const Bytes udp = Ipv4(17, Bytes(8, 0));
  const Bytes after = TcpSegment(2200, 500);
  const Bytes echo = Ipv4(1, {0, 0, 0, 0});
  const std::span<const std::uint8_t> batch[] = {run[0], run[1], run[2], udp, after, echo};
  Fixture f;
  ASSERT_TRUE(f.mux.WriteBatch(batch).ok());
  const std::vector<Bytes> injected = f.stack.Injected();
  ASSERT_EQ(injected.size(), 3u);
  EXPECT_EQ(CutFrame(injected[0]), run);
  EXPECT_EQ(injected[1], udp);
  EXPECT_EQ(injected[2], after);  // a run of one is a plain packet
  EXPECT_EQ(f.local, std::vector<Bytes>{echo});
}

TEST(MuxTunTest, DatagramsTheTapTakesGoNoFurther) {
  FakeOutbound stack;
  std::vector<Bytes> offered;
  const Bytes taken = Ipv4(17, {0, 53, 0xee, 0x48, 0, 8, 0, 0});
  MuxTun mux(
      stack.Packets(), [](std::span<const std::uint8_t>) { return base::Status(); },
      [&](std::span<const std::uint8_t> p) {
        offered.emplace_back(p.begin(), p.end());
        return Bytes(p.begin(), p.end()) == taken;
      });
  const Bytes other = Ipv6(17, Bytes(8, 0)), tcp = Ipv4(6, Bytes(20, 0));
  for (const Bytes& packet : {taken, other, tcp}) ASSERT_TRUE(mux.Write(packet).ok());
  EXPECT_EQ(offered, (std::vector<Bytes>{taken, other}));  // UDP only
  EXPECT_EQ(stack.Injected(), (std::vector<Bytes>{other, tcp}));
}

TEST(MuxTunTest, LocalWriteFailureFailsTheWrite) {
  FakeOutbound stack;
  MuxTun mux(stack.Packets(),
             [](std::span<const std::uint8_t>) { return base::Status(base::Error("tun gone")); });
  EXPECT_EQ(mux.Write(Ipv4(1, {0})).error().text(), "tun gone");
}

TEST(MuxTunTest, ReadsStackPacketsAndRawPacketsInOrder) {
  Fixture f;
  const Bytes one = Ipv4(6, {1}), two = Ipv4(6, {2, 2}), three = Ipv4(1, {8, 3});
  f.stack.Send(one);
  f.stack.Send(two);
  Bytes buffer(100);
  auto first = f.mux.Read({}, buffer);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + *first), one);
  // The stack's next packet does not fit: it is lost, and the next read gets the next one.
  auto second = f.mux.Read({}, std::span(buffer).first(10));
  ASSERT_FALSE(second.ok());
  ASSERT_TRUE(f.mux.WriteRaw(three).ok());
  auto third = f.mux.Read({}, buffer);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + *third), three);
  EXPECT_EQ(f.mux.Mtu(), 1400);
}

TEST(MuxTunTest, ACutSegmentIsReadWholeAndTryReadNeverWaits) {
  Fixture f;
  Bytes buffer(1500);
  EXPECT_EQ(*f.mux.TryRead(buffer), 0u);
  const Bytes frame = LargeSegmentFrame();
  const std::vector<Bytes> segment = CutFrame(frame);
  ASSERT_EQ(segment.size(), 3u);
  f.stack.SendFrame(frame);
  const Bytes icmp = Ipv4(1, {8, 4});
  std::vector<Bytes> read;
  auto first = f.mux.Read({}, buffer);
  ASSERT_TRUE(first.ok());
  read.emplace_back(buffer.begin(), buffer.begin() + *first);
  ASSERT_TRUE(f.mux.WriteRaw(icmp).ok());
  for (;;) {
    auto more = f.mux.TryRead(buffer);
    ASSERT_TRUE(more.ok());
    if (*more == 0) break;
    read.emplace_back(buffer.begin(), buffer.begin() + *more);
  }
  EXPECT_EQ(read, (std::vector<Bytes>{segment[0], segment[1], segment[2], icmp}));
  f.mux.Close();
  EXPECT_EQ(f.mux.TryRead(buffer).error().text(), "closed");
}

// The tunnel device's reads: the stack's frames whole, queued packets first and with a header
// that asks for nothing, and a try that never waits.
TEST(MuxTunTest, FramesAreReadWholeAndQueuedPacketsGetAPlainHeader) {
  Fixture f;
  EXPECT_TRUE(f.mux.ReadsFrames());
  Bytes buffer(netstack::kMaxFrameSize);
  auto frame_of = [&](const base::Result<size_t>& n) {
    EXPECT_TRUE(n.ok());
    return n.ok() ? Bytes(buffer.begin(), buffer.begin() + *n) : Bytes{};
  };
  EXPECT_EQ(*f.mux.TryReadFrame(buffer), 0u);
  const Bytes large = LargeSegmentFrame();
  const Bytes icmp = Ipv4(1, {8, 4});
  f.stack.SendFrame(large);
  ASSERT_TRUE(f.mux.WriteRaw(icmp).ok());
  EXPECT_EQ(frame_of(f.mux.ReadFrame({}, buffer)), PlainFrame(icmp));
  EXPECT_EQ(frame_of(f.mux.ReadFrame({}, buffer)), large);
  EXPECT_EQ(*f.mux.TryReadFrame(buffer), 0u);

  const Bytes tcp = TcpSegment(5000, 100);
  f.stack.Send(tcp);
  EXPECT_EQ(frame_of(f.mux.TryReadFrame(buffer)), PlainFrame(tcp));
  ASSERT_TRUE(f.mux.WriteRaw(icmp).ok());
  EXPECT_EQ(frame_of(f.mux.TryReadFrame(buffer)), PlainFrame(icmp));
  // A queued packet that does not fit with its header is lost; the next read gets the next.
  ASSERT_TRUE(f.mux.WriteRaw(icmp).ok());
  ASSERT_TRUE(f.mux.WriteRaw(tcp).ok());
  EXPECT_EQ(f.mux.ReadFrame({}, std::span(buffer).first(icmp.size())).error().text(),
            "short buffer");
  EXPECT_EQ(frame_of(f.mux.ReadFrame({}, buffer)), PlainFrame(tcp));
  f.mux.Close();
  EXPECT_EQ(f.mux.ReadFrame({}, buffer).error().text(), "closed");
  EXPECT_EQ(f.mux.TryReadFrame(buffer).error().text(), "closed");
}

// Both ways of reading, the packet's and the frame's, and what each makes of a packet.
struct Reader {
  const char* name;
  base::Result<size_t> (MuxTun::*read)(const base::Context&, std::span<std::uint8_t>);
  Bytes (*as_read)(const Bytes&);
};
const Reader kReaders[] = {
    {"packets", &MuxTun::Read, [](const Bytes& p) { return p; }},
    {"frames", &MuxTun::ReadFrame, &PlainFrame},
};

// A read waiting for an idle stack must not hold back a packet queued meanwhile.
TEST(MuxTunTest, RawPacketEndsAReadWaitingForTheStack) {
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    Fixture f;
    Bytes buffer(netstack::kMaxFrameSize);
    base::Result<size_t> got = size_t{0};
    std::thread reader([&] { got = (f.mux.*r.read)({}, buffer); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Bytes icmp = Ipv4(1, {8, 5});
    ASSERT_TRUE(f.mux.WriteRaw(icmp).ok());
    reader.join();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + *got), r.as_read(icmp));
    // The stack is read again afterwards.
    f.stack.Send(Ipv4(6, {6}));
    got = (f.mux.*r.read)({}, buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + *got), r.as_read(Ipv4(6, {6})));
  }
}

TEST(MuxTunTest, ReadEndsWithItsContext) {
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    Fixture f;
    Bytes buffer(netstack::kMaxFrameSize);
    auto got = (f.mux.*r.read)(base::Context().WithTimeout(std::chrono::milliseconds(20)), buffer);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(base::Error::Kind::kDeadlineExceeded));
  }
}

TEST(MuxTunTest, CloseWakesWaitingReadAndRawAndClosesTheStack) {
  Fixture f;
  for (size_t i = 0; i < kMuxQueuePackets; ++i) ASSERT_TRUE(f.mux.WriteRaw(Ipv4(1, {8})).ok());
  std::atomic<bool> raw_returned = false;
  base::Status raw_status;
  std::thread producer([&] {
    raw_status = f.mux.WriteRaw(Ipv4(1, {8}));  // the queue is full: waits
    raw_returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(raw_returned);
  f.mux.Close();
  producer.join();
  EXPECT_EQ(raw_status.error().text(), "closed");
  Bytes buffer(100);
  EXPECT_EQ(f.mux.Read({}, buffer).error().text(), "closed");
  EXPECT_TRUE(f.stack.closed);
  f.mux.Close();
}

}  // namespace
}  // namespace lumitrove::engine
