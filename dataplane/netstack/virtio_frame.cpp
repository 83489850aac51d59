#include "dataplane/netstack/virtio_frame.h"

#include <cstring>
#include <vector>

#include "dataplane/netstack/stack.h"
#include "ip/headers.h"

namespace lumitrove::netstack {
namespace {

using base::Error;

// struct virtio_net_hdr, in the byte order of this machine (the TUN device's default).
struct VirtioHeader {
  uint8_t flags;
  uint8_t gso_type;
  uint16_t hdr_len;
  uint16_t gso_size;
  uint16_t csum_start;
  uint16_t csum_offset;
};
static_assert(sizeof(VirtioHeader) == kVirtioNetHeaderSize);

constexpr uint8_t kNeedsChecksum = 1;
constexpr uint8_t kGsoNone = 0;
constexpr uint8_t kGsoTcpv4 = 1;
constexpr uint8_t kGsoTcpv6 = 4;
constexpr uint8_t kGsoEcn = 0x80;

using ip::Load16;
using ip::Store16;

// The checksum field holds the pseudo-header's sum; the rest of the sum is ours to add.
base::Status CompleteChecksum(std::vector<uint8_t>& packet, size_t start, size_t offset) {
  if (start + offset + 2 > packet.size()) return Error("invalid segment");
  const uint16_t sum = ip::ChecksumFold(ip::ChecksumAdd(0, std::span(packet).subspan(start)));
  Store16(&packet[start + offset], sum == 0 ? 0xffff : sum);
  return base::Ok();
}

}  // namespace

base::Status SegmentFrame(std::span<const uint8_t> frame,
                          const std::function<void(std::span<const uint8_t>)>& emit) {
  if (frame.size() <= kVirtioNetHeaderSize) return Error("short frame");
  VirtioHeader header;
  std::memcpy(&header, frame.data(), sizeof header);
  const std::span<const uint8_t> packet = frame.subspan(kVirtioNetHeaderSize);
  const uint8_t gso = header.gso_type & static_cast<uint8_t>(~kGsoEcn);
  if (gso == kGsoNone) {
    if (!(header.flags & kNeedsChecksum)) {
      emit(packet);
      return base::Ok();
    }
    std::vector<uint8_t> out(packet.begin(), packet.end());
    if (base::Status s = CompleteChecksum(out, header.csum_start, header.csum_offset); !s.ok()) {
      return s;
    }
    emit(out);
    return base::Ok();
  }
  if (gso != kGsoTcpv4 && gso != kGsoTcpv6) return Error("unsupported segmentation");
  const bool v4 = gso == kGsoTcpv4;
  const size_t tcp = header.csum_start;
  // The transport header must follow a whole IP header: the addresses feed every checksum.
  const size_t ip_header = v4 ? ip::Ipv4HeaderLength(packet.data()) : ip::kIpv6HeaderLength;
  if ((packet[0] >> 4) != (v4 ? 4 : 6) || ip_header < 20 || tcp < ip_header ||
      tcp + 20 > packet.size() || header.gso_size == 0) {
    return Error("invalid segment");
  }
  const size_t headers = tcp + ip::TcpHeaderLength(&packet[tcp]);
  if (headers > packet.size()) return Error("invalid segment");
  const size_t payload = packet.size() - headers;
  const uint32_t sequence = ip::TcpSequence(&packet[tcp]);
  const uint8_t flags = ip::TcpFlags(&packet[tcp]);
  const uint16_t ip_id = v4 ? Load16(&packet[4]) : 0;
  std::vector<uint8_t> out;
  size_t index = 0;
  for (size_t at = 0; at < payload; at += header.gso_size, ++index) {
    const size_t length = std::min<size_t>(header.gso_size, payload - at);
    const bool last = at + length == payload;
    out.assign(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(headers));
    out.insert(out.end(), packet.begin() + static_cast<ptrdiff_t>(headers + at),
               packet.begin() + static_cast<ptrdiff_t>(headers + at + length));
    if (v4) {
      Store16(&out[2], static_cast<uint16_t>(out.size()));
      Store16(&out[4], static_cast<uint16_t>(ip_id + index));
      Store16(&out[10], 0);
      const size_t ihl = ip::Ipv4HeaderLength(out.data());
      Store16(&out[10], ip::ChecksumFold(ip::ChecksumAdd(0, std::span(out).first(ihl))));
    } else {
      Store16(&out[4], static_cast<uint16_t>(out.size() - 40));
    }
    const uint32_t seq = sequence + static_cast<uint32_t>(at);
    ip::Store32(&out[tcp + 4], seq);
    uint8_t segment_flags = flags;
    if (!last) segment_flags &= static_cast<uint8_t>(~(ip::kTcpFlagFin | ip::kTcpFlagPsh));
    if (index > 0) segment_flags &= static_cast<uint8_t>(~0x80);  // CWR only on the first
    out[tcp + 13] = segment_flags;
    Store16(&out[tcp + 16], 0);
    Store16(&out[tcp + 16], ip::TransportChecksum(out, tcp, ip::kProtocolTcp));
    emit(out);
  }
  return base::Ok();
}

}  // namespace lumitrove::netstack
