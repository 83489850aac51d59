/*
 * Converts between virtio-net frames and plain IP packets, in both directions. FrameSegmenter
 * takes a frame apart: Reset checks it and records where its headers and payload lie, then each
 * Next builds one packet from those records and the frame's own bytes, which must stay in place
 * until then. The other way, TcpRunLength finds how many packets can share a frame and
 * CoalescedHeaders writes the headers for them, relying on the checks TcpRunLength made.
 */
#include "ip/virtio_frame.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "ip/headers.h"
#include "ip/packet.h"
#include "ip/protocol.h"

namespace lumitrove::ip {
namespace {

using base::Error;

// struct virtio_net_hdr, in the byte order of this machine (the TUN device's default).
struct VirtioHeader {
  uint8_t flags;
  uint8_t gso_type;
  // Filled in by CoalescedHeaders but not used by Reset, which measures the headers from the
  // packet itself.
  uint16_t hdr_len;
  uint16_t gso_size;
  // Counted from the start of the IP packet, not of the frame; csum_offset counts on from here, 16
  // for TCP and 6 for UDP.
  uint16_t csum_start;
  uint16_t csum_offset;
};
static_assert(sizeof(VirtioHeader) == kVirtioNetHeaderSize);

constexpr uint8_t kNeedsChecksum = 1;
constexpr uint8_t kGsoNone = 0;
constexpr uint8_t kGsoTcpv4 = 1;
constexpr uint8_t kGsoTcpv6 = 4;
constexpr uint8_t kGsoUdpL4 = 5;
// A bit added to the type rather than a type of its own, so Reset masks it off first: 0x81 is
// handled as 1.
constexpr uint8_t kGsoEcn = 0x80;
constexpr uint8_t kTcpFlagCwr = 0x80;

}  // namespace

base::Status FrameSegmenter::Reset(std::span<const uint8_t> frame) {
  // Clearing first means that a frame refused below leaves HasNext false instead of packets of the
  // frame before.
  Clear();
  if (frame.size() <= kVirtioNetHeaderSize) return Error("short frame");
  VirtioHeader header;
  std::memcpy(&header, frame.data(), sizeof header);
  const std::span<const uint8_t> packet = frame.subspan(kVirtioNetHeaderSize);
  const uint8_t gso = header.gso_type & static_cast<uint8_t>(~kGsoEcn);
  if (gso == kGsoNone) {
    const bool needs = (header.flags & kNeedsChecksum) != 0;
    // Next writes two bytes at this place, so both must lie inside the packet: a start of 20 and
    // an offset of 6 need at least 28 bytes.
    if (needs && size_t{header.csum_start} + header.csum_offset + 2 > packet.size()) {
      return Error("invalid segment");
    }
    packet_ = packet;
    segmented_ = false;
    taken_single_ = false;
    needs_checksum_ = needs;
    checksum_start_ = header.csum_start;
    checksum_offset_ = header.csum_offset;
    return base::Ok();
  }
  if (gso != kGsoTcpv4 && gso != kGsoTcpv6 && gso != kGsoUdpL4) {
    return Error("unsupported segmentation");
  }
  const int version = packet[0] >> 4;
  // UDP has one type for both IP versions, so the packet's version decides. For TCP the type
  // decides, and the check below refuses a packet of the other version.
  const bool v4 = gso == kGsoUdpL4 ? version == 4 : gso == kGsoTcpv4;
  const bool tcp = gso != kGsoUdpL4;
  const size_t transport = header.csum_start;
  // The transport header must follow a whole IP header: the addresses feed every checksum.
  const size_t ip_header = v4 ? (packet[0] & 0x0f) * 4u : 40;
  const size_t min_transport = tcp ? 20 : 8;
  if (version != (v4 ? 4 : 6) || ip_header < 20 || transport < ip_header ||
      transport + min_transport > packet.size() || header.gso_size == 0) {
    return Error("invalid segment");
  }
  const size_t headers = tcp ? transport + (packet[transport + 12] >> 4) * 4u : transport + 8;
  if (headers > packet.size()) return Error("invalid segment");
  // Nothing is recorded until every check has passed. segmented_ is already true here, as Clear
  // left it.
  packet_ = packet;
  v4_ = v4;
  protocol_ = tcp ? kProtocolTcp : kProtocolUdp;
  checksum_start_ = transport;
  headers_ = headers;
  payload_ = packet.size() - headers;
  segment_size_ = header.gso_size;
  if (tcp) {
    sequence_ = uint32_t{packet[transport + 4]} << 24 | uint32_t{packet[transport + 5]} << 16 |
                uint32_t{packet[transport + 6]} << 8 | packet[transport + 7];
    tcp_flags_ = packet[transport + 13];
  }
  ip_id_ = v4 ? Load16(&packet[4]) : 0;
  return base::Ok();
}

// Rounds up, so 2500 bytes cut at 1000 give 3499 / 1000 = 3. The count is of the whole frame and
// does not fall as packets are taken.
size_t FrameSegmenter::Count() const {
  if (!segmented_) return 1;
  return segment_size_ == 0 ? 0 : (payload_ + segment_size_ - 1) / segment_size_;
}

base::Result<size_t> FrameSegmenter::Next(std::span<uint8_t> out) {
  if (!segmented_) {
    taken_single_ = true;
    if (out.size() < packet_.size()) return Error("short buffer");
    std::memcpy(out.data(), packet_.data(), packet_.size());
    if (needs_checksum_) {
      // The checksum field holds the pseudo-header's sum; the rest of the sum is ours to add.
      const uint16_t sum =
          ChecksumFold(ChecksumAdd(0, out.first(packet_.size()).subspan(checksum_start_)));
      Store16(&out[checksum_start_ + checksum_offset_], sum == 0 ? 0xffff : sum);
    }
    return packet_.size();
  }
  if (next_ >= payload_) return Error("no packet left");
  const size_t at = next_;
  const size_t length = std::min(segment_size_, payload_ - at);
  const size_t index = index_++;
  // Moves on before the buffer is checked: a segment that does not fit is skipped, and the next
  // one still gets its own offset, identification and sequence number.
  next_ += length;
  const size_t size = headers_ + length;
  if (out.size() < size) return Error("short buffer");
  std::memcpy(out.data(), packet_.data(), headers_);
  std::memcpy(out.data() + headers_, packet_.data() + headers_ + at, length);
  uint8_t* p = out.data();
  if (v4_) {
    Store16(p + 2, static_cast<uint16_t>(size));
    // Each segment gets its own identification, 0x1234, 0x1235 and so on, wrapping at 16 bits.
    Store16(p + 4, static_cast<uint16_t>(ip_id_ + index));
    // The sum covers its own field, which therefore has to be zero while it is computed.
    Store16(p + 10, 0);
    const size_t ihl = (p[0] & 0x0f) * 4u;
    Store16(p + 10, ChecksumFold(ChecksumAdd(0, out.first(ihl))));
  } else {
    Store16(p + 4, static_cast<uint16_t>(size - 40));
  }
  uint8_t* transport = p + checksum_start_;
  if (protocol_ == kProtocolTcp) {
    // Segments of 1000 bytes from sequence 1000 get 1000, 2000, 3000; unsigned arithmetic wraps
    // past 2^32 as TCP expects.
    const uint32_t seq = sequence_ + static_cast<uint32_t>(at);
    for (int i = 0; i < 4; ++i) transport[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
    uint8_t flags = tcp_flags_;
    // FIN and PSH apply to the end of the data, so only the last segment keeps them.
    if (next_ < payload_) flags &= static_cast<uint8_t>(~(kTcpFlagFin | kTcpFlagPsh));
    if (index > 0) flags &= static_cast<uint8_t>(~kTcpFlagCwr);  // only on the first
    transport[13] = flags;
    Store16(transport + 16, 0);
    Store16(transport + 16, TransportChecksum(out.first(size), checksum_start_, kProtocolTcp));
  } else {
    Store16(transport + 4, static_cast<uint16_t>(size - checksum_start_));
    Store16(transport + 6, 0);
    const uint16_t sum = TransportChecksum(out.first(size), checksum_start_, kProtocolUdp);
    // Zero in a UDP header means that no checksum was sent; 0xffff is the same value in ones'
    // complement.
    Store16(transport + 6, sum == 0 ? 0xffff : sum);
  }
  return size;
}

}  // namespace lumitrove::ip

namespace lumitrove::ip {
namespace {

struct TcpSegment {
  size_t ip_header = 0;
  size_t headers = 0;  // IP and TCP
  size_t payload = 0;
  uint32_t sequence = 0;
  uint8_t flags = 0;
};

// A TCP segment with payload that may join a run: IPv4 without options or fragmentation, or
// IPv6 with TCP as its first next header.
std::optional<TcpSegment> ReadTcpSegment(std::span<const uint8_t> p) {
  TcpSegment s;
  // The smallest IPv4 and TCP headers together, so the reads below stay inside the packet; IPv6
  // asks for 60 itself.
  if (p.size() < 40) return std::nullopt;
  const int version = p[0] >> 4;
  if (version == 4) {
    const size_t total = Load16(&p[2]);
    if (p[0] != 0x45 || p[9] != kProtocolTcp || total != p.size()) return std::nullopt;
    // The mask leaves out the don't-fragment bit, so packets that carry it can still join.
    if ((Load16(&p[6]) & 0x3fff) != 0) return std::nullopt;  // MF or an offset
    s.ip_header = 20;
  } else if (version == 6) {
    if (p.size() < 60 || p[6] != kProtocolTcp || Load16(&p[4]) + 40u != p.size()) {
      return std::nullopt;
    }
    s.ip_header = 40;
  } else {
    return std::nullopt;
  }
  const uint8_t* tcp = &p[s.ip_header];
  s.headers = s.ip_header + TcpHeaderLength(tcp);
  // Refuses a TCP header length under 20 bytes and a segment without payload, such as a bare
  // acknowledgement.
  if (s.headers < s.ip_header + 20 || s.headers >= p.size()) return std::nullopt;
  s.flags = TcpFlags(tcp);
  if ((s.flags & ~kTcpFlagPsh) != kTcpFlagAck) return std::nullopt;
  s.payload = p.size() - s.headers;
  s.sequence = TcpSequence(tcp);
  return s;
}

// Whether b's headers equal a's but for what differs between segments of one run: IPv4's
// length, identification and checksum, IPv6's payload length, TCP's sequence number, flags
// and checksum.
bool SameFlowHeaders(std::span<const uint8_t> a, std::span<const uint8_t> b, const TcpSegment& s) {
  auto same = [&](size_t from, size_t to) {
    return std::memcmp(&a[from], &b[from], to - from) == 0;
  };
  const size_t t = s.ip_header;
  if (s.ip_header == 20) {
    if (!same(0, 2) || !same(6, 10) || !same(12, 20)) return false;
  } else if (!same(0, 4) || !same(6, 40)) {
    return false;
  }
  // Both packets must have s.headers bytes, which TcpRunLength checks first. That alone does not
  // match the IP versions, as 20 + 40 and 40 + 20 are both 60, but the first byte compared above
  // holds the version.
  return same(t, t + 4) && same(t + 8, t + 13) && same(t + 14, t + 16) && same(t + 18, s.headers);
}

}  // namespace

size_t TcpRunLength(std::span<const std::span<const uint8_t>> packets) {
  if (packets.empty()) return 0;
  const auto first = ReadTcpSegment(packets[0]);
  if (!first || (first->flags & kTcpFlagPsh)) return 1;
  size_t total = packets[0].size();
  uint32_t next_sequence = first->sequence + static_cast<uint32_t>(first->payload);
  size_t n = 1;
  for (; n < packets.size(); ++n) {
    const auto s = ReadTcpSegment(packets[n]);
    // The frame has a single segment size, the first payload's, so a larger segment cannot join.
    // The total counts the headers once: with 40 bytes of headers and 1460 of payload, 44 packets
    // make 64280 bytes and a 45th would pass 65535.
    if (!s || s->headers != first->headers || s->payload > first->payload ||
        s->sequence != next_sequence || total + s->payload > 65535 ||
        !SameFlowHeaders(packets[0], packets[n], *first)) {
      break;
    }
    total += s->payload;
    next_sequence += static_cast<uint32_t>(s->payload);
    // A shorter segment or a push ends the run, which it still belongs to.
    if (s->payload < first->payload || (s->flags & kTcpFlagPsh)) return n + 1;
  }
  return n;
}

// The run must be one that TcpRunLength accepted, since the first packet is parsed again without a
// check of the result. out needs room for the headers, kMaxCoalescedHeaders at most.
size_t CoalescedHeaders(std::span<const std::span<const uint8_t>> run, std::span<uint8_t> out,
                        size_t& payload_offset) {
  const std::span<const uint8_t> first = run.front();
  const auto s = ReadTcpSegment(first);  // TcpRunLength checked it
  const bool v4 = s->ip_header == 20;
  size_t length = s->headers;
  // Headers once, then each payload: 1000, 1000, 1000 and 500 bytes behind 40 bytes of headers
  // make 3540.
  for (auto p : run) length += p.size() - s->headers;
  payload_offset = s->headers;

  const VirtioHeader header{kNeedsChecksum,
                            v4 ? kGsoTcpv4 : kGsoTcpv6,
                            static_cast<uint16_t>(s->headers),
                            static_cast<uint16_t>(s->payload),
                            static_cast<uint16_t>(s->ip_header),
                            16};
  std::memcpy(out.data(), &header, sizeof header);
  uint8_t* p = out.data() + kVirtioNetHeaderSize;
  std::memcpy(p, first.data(), s->headers);
  if (v4) {
    Store16(p + 2, static_cast<uint16_t>(length));
    Store16(p + 10, 0);
    Store16(p + 10, ChecksumFold(ChecksumAdd(0, {p, 20})));
  } else {
    Store16(p + 4, static_cast<uint16_t>(length - 40));
  }
  uint8_t* tcp = p + s->ip_header;
  // Only the last packet of a run can carry PSH, so it is taken from there; when the frame is cut,
  // it returns to the last segment.
  tcp[13] = static_cast<uint8_t>(s->flags | (run.back()[s->ip_header + 13] & kTcpFlagPsh));
  // The pseudo-header's sum over the whole frame, as the kernel's own large segments carry it;
  // the segments' checksums are completed from it.
  const size_t tcp_length = length - s->ip_header;
  uint32_t pseudo = v4 ? ChecksumAdd(0, {p + 12, 8}) : ChecksumAdd(0, {p + 8, 32});
  pseudo += kProtocolTcp;
  pseudo += static_cast<uint32_t>(tcp_length >> 16) + static_cast<uint32_t>(tcp_length & 0xffff);
  // ChecksumFold returns the complement, and the inversion undoes it: the field must hold the
  // plain sum for the rest to be added to.
  Store16(tcp + 16, static_cast<uint16_t>(~ChecksumFold(pseudo)));
  return kVirtioNetHeaderSize + s->headers;
}

}  // namespace lumitrove::ip
