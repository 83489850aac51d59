#include "ip/virtio_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ip/packet.h"
#include "ip/protocol.h"

namespace lumitrove::ip {
namespace {

using Bytes = std::vector<uint8_t>;

// An IPv4 or IPv6 packet of protocol with a transport header of header_size bytes (TCP: seq
// 1000, the flags given) and payload bytes counting up.
Bytes Packet(bool v4, uint8_t protocol, size_t payload, uint8_t tcp_flags = 0x18) {
  const size_t ip = v4 ? 20 : 40;
  const size_t transport = protocol == kProtocolTcp ? 20 : 8;
  Bytes p(ip + transport + payload, 0);
  if (v4) {
    p[0] = 0x45;
    p[4] = 0x12;  // id 0x1234
    p[5] = 0x34;
    p[8] = 64;
    p[9] = protocol;
    const uint8_t addresses[] = {10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(&p[12], addresses, 8);
  } else {
    p[0] = 0x60;
    p[6] = protocol;
    p[7] = 64;
    p[8] = 0xfd;
    p[23] = 1;
    p[24] = 0xfd;
    p[39] = 2;
  }
  uint8_t* t = &p[ip];
  t[1] = 80;
  t[3] = 90;
  if (protocol == kProtocolTcp) {
    t[6] = 0x03;  // seq 1000
    t[7] = 0xe8;
    t[12] = 0x50;
    t[13] = tcp_flags;
  }
  for (size_t i = 0; i < payload; ++i) p[ip + transport + i] = static_cast<uint8_t>(i);
  return p;
}

Bytes Frame(const Bytes& packet, uint8_t flags, uint8_t gso_type, uint16_t gso_size,
            uint16_t csum_start, uint16_t csum_offset) {
  Bytes f(kVirtioNetHeaderSize + packet.size());
  f[0] = flags;
  f[1] = gso_type;
  std::memcpy(&f[4], &gso_size, 2);
  std::memcpy(&f[6], &csum_start, 2);
  std::memcpy(&f[8], &csum_offset, 2);
  std::copy(packet.begin(), packet.end(), f.begin() + kVirtioNetHeaderSize);
  return f;
}

// Also checks what the segmenter says of the frame before cutting: how many packets it holds
// and how large the largest is (callers size their buffers by them).
std::vector<Bytes> Cut(const Bytes& frame) {
  FrameSegmenter segments;
  EXPECT_TRUE(segments.Reset(frame).ok());
  const size_t count = segments.Count();
  const size_t max_size = segments.MaxPacketSize();
  std::vector<Bytes> out;
  Bytes buffer(65535);
  while (segments.HasNext()) {
    auto n = segments.Next(buffer);
    EXPECT_TRUE(n.ok());
    if (!n.ok()) break;
    EXPECT_LE(*n, max_size);
    out.emplace_back(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
  }
  EXPECT_EQ(out.size(), count);
  return out;
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct SegmentCase {
  const char* name;
  bool v4;
  uint8_t protocol;
  uint8_t gso_type;
};

class SegmentTest : public ::testing::TestWithParam<SegmentCase> {};

// 2500 bytes cut at 1000: three packets with their own lengths, sequence numbers, flags and
// valid checksums, carrying the payload in order.
TEST_P(SegmentTest, CutsAtTheSegmentSizeWithWholeHeaders) {
  const SegmentCase& c = GetParam();
  const size_t ip = c.v4 ? 20 : 40;
  const bool tcp = c.protocol == kProtocolTcp;
  const size_t headers = ip + (tcp ? 20 : 8);
  const Bytes packet = Packet(c.v4, c.protocol, 2500, 0x18 | kTcpFlagFin);
  auto segments = Cut(Frame(packet, 1, c.gso_type, 1000, static_cast<uint16_t>(ip), tcp ? 16 : 6));
  ASSERT_EQ(segments.size(), 3u);
  size_t at = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Bytes& s = segments[i];
    const size_t length = i < 2 ? 1000 : 500;
    ASSERT_EQ(s.size(), headers + length);
    EXPECT_EQ(0, std::memcmp(&s[headers], &packet[headers + at], length));
    if (c.v4) {
      EXPECT_EQ(Load16(&s[2]), s.size());
      EXPECT_EQ(Load16(&s[4]), 0x1234 + i);
      EXPECT_EQ(ChecksumFold(ChecksumAdd(0, std::span(s).first(20))), 0);
    } else {
      EXPECT_EQ(Load16(&s[4]), s.size() - 40);
    }
    EXPECT_EQ(TransportChecksum(s, ip, c.protocol), 0) << "segment " << i;
    if (tcp) {
      const uint32_t seq = uint32_t{s[ip + 4]} << 24 | uint32_t{s[ip + 5]} << 16 |
                           uint32_t{s[ip + 6]} << 8 | s[ip + 7];
      EXPECT_EQ(seq, 1000 + at);
      EXPECT_EQ(s[ip + 13], i < 2 ? 0x10 : 0x18 | kTcpFlagFin);  // FIN and PSH at the end
    } else {
      EXPECT_EQ(Load16(&s[ip + 4]), 8 + length);
    }
    at += length;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SegmentTest,
                         ::testing::Values(SegmentCase{"tcp4", true, kProtocolTcp, 1},
                                           SegmentCase{"tcp6", false, kProtocolTcp, 4},
                                           SegmentCase{"udp4", true, kProtocolUdp, 5},
                                           SegmentCase{"udp6", false, kProtocolUdp, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Segments of one flow merge into one frame that cuts back into the very same packets; any
// difference a merge would lose ends the run.
TEST(TcpRunTest, SegmentsOfOneFlowMergeAndCutBackToThemselves) {
  for (bool v4 : {true, false}) {
    SCOPED_TRACE(v4 ? "IPv4" : "IPv6");
    const size_t ip = v4 ? 20 : 40;
    auto segments = Cut(
        Frame(Packet(v4, kProtocolTcp, 3500), 1, v4 ? 1 : 4, 1000, static_cast<uint16_t>(ip), 16));
    ASSERT_EQ(segments.size(), 4u);
    std::vector<std::span<const uint8_t>> run(segments.begin(), segments.end());
    ASSERT_EQ(TcpRunLength(run), 4u);

    Bytes frame(kMaxCoalescedHeaders);
    size_t payload_offset = 0;
    frame.resize(CoalescedHeaders(run, frame, payload_offset));
    for (auto p : run) frame.insert(frame.end(), p.begin() + payload_offset, p.end());
    EXPECT_EQ(Cut(frame), segments);

    struct Case {
      const char* name;
      size_t index;
      size_t byte;  // offset within the packet, 0 for none
      size_t want;
    } cases[] = {
        {"another port", 2, ip + 1, 2},
        {"a gap in the sequence", 1, ip + 7, 1},
        {"another acknowledgement", 3, ip + 11, 3},
        {"a SYN", 2, ip + 13, 2},
    };
    for (const Case& c : cases) {
      auto changed = segments;
      changed[c.index][c.byte] ^= c.name[0] == 'a' && c.byte == ip + 13 ? 0x02 : 0x01;
      std::vector<std::span<const uint8_t>> r(changed.begin(), changed.end());
      EXPECT_EQ(TcpRunLength(r), c.want) << c.name;
    }
    // A push or a shorter segment ends the run and belongs to it.
    auto pushed = segments;
    pushed[1][ip + 13] |= kTcpFlagPsh;
    std::vector<std::span<const uint8_t>> r(pushed.begin(), pushed.end());
    EXPECT_EQ(TcpRunLength(r), 2u);
    EXPECT_EQ(TcpRunLength(std::span(run).subspan(1)), 3u);  // 1000, 1000, 500
  }
  const Bytes udp = Packet(true, kProtocolUdp, 100);
  const std::span<const uint8_t> two_udp[] = {udp, udp};
  EXPECT_EQ(TcpRunLength(two_udp), 1u);
}

TEST(FrameSegmenterTest, SinglePacketsPassAndOpenChecksumsAreCompleted) {
  const Bytes packet = Packet(true, kProtocolUdp, 100);
  auto plain = Cut(Frame(packet, 0, 0, 0, 0, 0));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0], packet);

  // The kernel leaves the pseudo-header's sum in the field for us to complete.
  Bytes partial = packet;
  const size_t length = partial.size() - 20;
  uint32_t pseudo = ChecksumAdd(0, std::span(partial).subspan(12, 8)) + kProtocolUdp +
                    static_cast<uint32_t>(length);
  const uint16_t seed = static_cast<uint16_t>(~ChecksumFold(pseudo));
  partial[26] = static_cast<uint8_t>(seed >> 8);
  partial[27] = static_cast<uint8_t>(seed);
  auto completed = Cut(Frame(partial, 1, 0, 0, 20, 6));
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(TransportChecksum(completed[0], 20, kProtocolUdp), 0);
}

TEST(FrameSegmenterTest, BadFramesAndShortBuffersAreErrors) {
  const Bytes tcp = Packet(true, kProtocolTcp, 3000);
  struct Case {
    const char* name;
    Bytes frame;
    const char* error;
  } cases[] = {
      {"header only", Bytes(kVirtioNetHeaderSize), "short frame"},
      {"old UDP fragmentation", Frame(tcp, 1, 3, 1000, 20, 16), "unsupported segmentation"},
      {"transport past the end", Frame(tcp, 1, 1, 1000, 4000, 16), "invalid segment"},
      {"IPv6 frame marked IPv4", Frame(Packet(false, kProtocolTcp, 10), 1, 1, 1000, 40, 16),
       "invalid segment"},
      {"segment size zero", Frame(tcp, 1, 1, 0, 20, 16), "invalid segment"},
      {"checksum past the end", Frame(tcp, 1, 0, 0, 20, 5000), "invalid segment"},
  };
  for (const Case& c : cases) {
    FrameSegmenter segments;
    auto s = segments.Reset(c.frame);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    EXPECT_FALSE(segments.HasNext()) << c.name;
  }

  // A segment that does not fit is lost; the next one still comes.
  FrameSegmenter segments;
  const Bytes frame = Frame(tcp, 1, 1, 1000, 20, 16);  // the segmenter holds on to it
  ASSERT_TRUE(segments.Reset(frame).ok());
  Bytes small(100), big(2000);
  EXPECT_FALSE(segments.Next(small).ok());
  auto n = segments.Next(big);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1040u);
}

}  // namespace
}  // namespace lumitrove::ip
