/*
 * Reads the addresses, ports and TCP fields of a raw IPv4 or IPv6 packet into a view, and builds
 * complete packets in answer. Parsing bounds every read by the length the IP header states, not by
 * the size of the buffer. The reset and port-unreachable builders take that view together with the
 * packet it was parsed from and swap its addresses, while the UDP builder uses its key in the
 * direction given. Each builder writes the IP header first, then the transport part, and computes
 * the transport checksum last, while its field is still zero.
 */
#include "ip/packet.h"

#include <algorithm>
#include <cstring>

namespace lumitrove::ip {
namespace {

constexpr size_t kIpv4HeaderLength = kIpv4HeaderMin;
// An ICMPv6 error must fit the IPv6 minimum MTU; ICMPv4 quotes what a router would.
constexpr size_t kIcmpv6MaxLength = 1280;
constexpr size_t kIcmpv4Quote = 548;

// Needs view.key.protocol set beforehand, as it selects the minimum length to check. Only TCP and
// UDP are accepted; for other protocols the view gets no ports and the caller reports no
// transport. `packet` must already be cut to the length its IP header states, so that bytes after
// the datagram are never taken for a header.
bool ParseTransportHeader(std::span<const uint8_t> packet, size_t offset, TransportView& view) {
  const uint8_t protocol = view.key.protocol;
  if (protocol == kProtocolTcp) {
    if (packet.size() < offset + kTcpHeaderMin) return false;
    view.tcp_sequence = TcpSequence(&packet[offset]);
    view.tcp_flags = TcpFlags(&packet[offset]);
  } else if (protocol == kProtocolUdp) {
    if (packet.size() < offset + kUdpHeaderLength) return false;
  } else {
    return false;
  }
  // TCP and UDP both begin with the source port and then the destination port, so one read serves
  // both.
  view.key.source_port = Load16(&packet[offset]);
  view.key.destination_port = Load16(&packet[offset + 2]);
  view.network_header_length = offset;
  return true;
}

// Writes an IPv4 or IPv6 header for a packet from `from` to `to` (addresses of `key`'s family)
// with `payload_length` bytes after it; returns the header length.
size_t WriteIpHeader(std::vector<uint8_t>& out, uint8_t family, const uint8_t* from,
                     const uint8_t* to, uint8_t protocol, size_t payload_length) {
  if (family == 4) {
    // Replaces whatever `out` held, so the header always starts at index 0 and every field not set
    // below is zero.
    out.assign(kIpv4HeaderLength, 0);
    // Version 4 and a header of five 32-bit words, which is 20 bytes without options.
    out[0] = 0x45;
    Store16(&out[2], static_cast<uint16_t>(kIpv4HeaderLength + payload_length));
    out[6] = 0x40;  // don't fragment
    out[8] = 64;
    out[9] = protocol;
    std::memcpy(&out[12], from, 4);
    std::memcpy(&out[16], to, 4);
    // Must come after the other fields are set, with the checksum bytes still zero. At this point
    // `out` holds the header alone, so summing all of it covers exactly what the IPv4 checksum
    // covers.
    Store16(&out[10], ChecksumFold(ChecksumAdd(0, out)));
    return kIpv4HeaderLength;
  }
  out.assign(kIpv6HeaderLength, 0);
  out[0] = 0x60;
  // Unlike the IPv4 total length, this field leaves out the fixed header. IPv6 has no header
  // checksum either, so nothing is summed here.
  Store16(&out[4], static_cast<uint16_t>(payload_length));
  out[6] = protocol;
  out[7] = 64;
  std::memcpy(&out[8], from, 16);
  std::memcpy(&out[24], to, 16);
  return kIpv6HeaderLength;
}

}  // namespace

size_t FlowKeyHash::operator()(const FlowKey& key) const {
  // FNV-1a over the fields; the tuple is small and the table private to one stack.
  uint64_t h = 1469598103934665603ULL;
  // The fields are fed one by one rather than as the raw struct, since padding bytes could differ
  // between equal keys.
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  };
  mix(&key.family, 1);
  mix(&key.protocol, 1);
  mix(key.source.data(), key.source.size());
  // All sixteen bytes are mixed for IPv4 too, and key equality compares them as well. The twelve
  // unused bytes must therefore stay zero, or one flow would appear as two.
  mix(key.destination.data(), key.destination.size());
  const uint8_t ports[4] = {
      static_cast<uint8_t>(key.source_port >> 8), static_cast<uint8_t>(key.source_port),
      static_cast<uint8_t>(key.destination_port >> 8), static_cast<uint8_t>(key.destination_port)};
  mix(ports, 4);
  return static_cast<size_t>(h);
}

std::optional<TransportView> ParseTransport(std::span<const uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  TransportView view;
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (packet.size() < kIpv4HeaderLength) return std::nullopt;
    const size_t header_length = Ipv4HeaderLength(packet.data());
    const size_t total = Ipv4TotalLength(packet.data());
    // After this check the header lies inside the stated total and the total inside the buffer.
    // With 40 bytes received, a total of 44 is refused, while a total of 36 passes and the last 4
    // bytes are ignored.
    if (header_length < kIpv4HeaderLength || total < header_length || packet.size() < total) {
      return std::nullopt;
    }
    // The low 13 bits are the fragment offset. A first fragment has offset zero and passes even
    // with the more-fragments flag set, because it still carries the ports.
    if ((Load16(&packet[6]) & 0x1fff) != 0) return std::nullopt;  // a later fragment
    view.key.family = 4;
    view.key.protocol = packet[9];
    std::memcpy(view.key.source.data(), &packet[12], 4);
    std::memcpy(view.key.destination.data(), &packet[16], 4);
    if (!ParseTransportHeader(packet.first(total), header_length, view)) return std::nullopt;
    return view;
  }
  if (version != 6 || packet.size() < kIpv6HeaderLength) return std::nullopt;
  const size_t end = Ipv6TotalLength(packet.data());
  if (packet.size() < end) return std::nullopt;
  view.key.family = 6;
  std::memcpy(view.key.source.data(), &packet[8], 16);
  std::memcpy(view.key.destination.data(), &packet[24], 16);
  const Ipv6Walk walk = WalkIpv6Headers(packet, end);
  // A later fragment may name TCP or UDP in its headers, but its bytes continue the payload and
  // would be misread as ports.
  if (walk.stop != Ipv6Walk::Stop::kTransport || walk.later_fragment) return std::nullopt;
  view.key.protocol = walk.protocol;
  if (!ParseTransportHeader(packet.first(end), walk.offset, view)) return std::nullopt;
  return view;
}

bool IsMulticastDestination(std::span<const uint8_t> packet) {
  if (packet.empty()) return false;
  const int version = packet[0] >> 4;
  // The top four bits 1110 span 224 to 239: 239 is 0xef, and masking it with 0xf0 gives 0xe0.
  if (version == 4) return packet.size() >= kIpv4HeaderLength && (packet[16] & 0xf0) == 0xe0;
  return version == 6 && packet.size() >= kIpv6HeaderLength && packet[24] == 0xff;
}

// `view` must come from parsing this same `syn`, since its header offset is used to index into it.
// The sequence number of the reset stays zero; the acknowledgment number is what ties it to the
// attempt.
std::vector<uint8_t> BuildResetForSyn(std::span<const uint8_t> syn, const TransportView& view) {
  const FlowKey& key = view.key;
  std::vector<uint8_t> out;
  const size_t ip = WriteIpHeader(out, key.family, key.destination.data(), key.source.data(),
                                  kProtocolTcp, kTcpHeaderMin);
  out.resize(ip + kTcpHeaderMin, 0);
  uint8_t* tcp = &out[ip];
  Store16(tcp, key.destination_port);
  Store16(tcp + 2, key.source_port);
  // A SYN occupies one sequence number, and the data it may carry more.
  const size_t syn_tcp_header = TcpHeaderLength(&syn[view.network_header_length]);
  const size_t syn_end =
      key.family == 4 ? Ipv4TotalLength(syn.data()) : Ipv6TotalLength(syn.data());
  // The data length is what remains after both headers, and the comparison keeps the unsigned
  // subtraction from wrapping when the TCP header claims more than the packet holds. An IPv4 SYN
  // of 45 bytes with two 20-byte headers carries 5 bytes, so the acknowledgment is its sequence
  // number plus 6.
  const size_t syn_data = syn_end > view.network_header_length + syn_tcp_header
                              ? syn_end - view.network_header_length - syn_tcp_header
                              : 0;
  Store32(tcp + 8, view.tcp_sequence + 1 + static_cast<uint32_t>(syn_data));
  // The data offset sits in the upper four bits: five words, or 20 bytes, with no options.
  tcp[12] = 5 << 4;
  tcp[13] = kTcpFlagRst | kTcpFlagAck;
  Store16(tcp + 16, TransportChecksum(out, ip, kProtocolTcp));
  return out;
}

std::vector<uint8_t> BuildUdp(const FlowKey& key, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  const size_t ip = WriteIpHeader(out, key.family, key.source.data(), key.destination.data(),
                                  kProtocolUdp, kUdpHeaderLength + payload.size());
  // The added bytes are zero, which leaves the checksum field clear for the sum below.
  out.resize(ip + kUdpHeaderLength);
  Store16(&out[ip], key.source_port);
  Store16(&out[ip + 2], key.destination_port);
  Store16(&out[ip + 4], static_cast<uint16_t>(kUdpHeaderLength + payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  // Taken only after the payload is appended, because the UDP checksum covers the pseudo-header,
  // the UDP header and the payload.
  uint16_t sum = TransportChecksum(out, ip, kProtocolUdp);
  // A sum of zero means "no checksum" in UDP; its other form says the same sum.
  Store16(&out[ip + 6], sum == 0 ? 0xffff : sum);
  return out;
}

std::vector<uint8_t> BuildPortUnreachable(std::span<const uint8_t> datagram,
                                          const TransportView& view) {
  const FlowKey& key = view.key;
  const size_t header = key.family == 4 ? kIpv4HeaderLength : kIpv6HeaderLength;
  // For IPv6 the limit is what is left of 1280 bytes once both headers are counted. A shorter
  // datagram is quoted whole.
  const size_t quote_limit =
      key.family == 4 ? kIcmpv4Quote : kIcmpv6MaxLength - header - kIcmpHeaderLength;
  const size_t quote = std::min(datagram.size(), quote_limit);
  const uint8_t protocol = key.family == 4 ? kProtocolIcmp : kProtocolIcmpv6;
  std::vector<uint8_t> out;
  const size_t ip = WriteIpHeader(out, key.family, key.destination.data(), key.source.data(),
                                  protocol, kIcmpHeaderLength + quote);
  out.resize(ip + kIcmpHeaderLength, 0);
  out[ip] = key.family == 4 ? 3 : 1;      // destination unreachable
  out[ip + 1] = key.family == 4 ? 3 : 4;  // port unreachable
  out.insert(out.end(), datagram.begin(), datagram.begin() + static_cast<ptrdiff_t>(quote));
  // ICMPv4 sums only its own message, so the IP header is skipped. ICMPv6 also covers a
  // pseudo-header with the addresses, and so goes through the transport checksum.
  const uint16_t sum = key.family == 4 ? ChecksumFold(ChecksumAdd(0, std::span(out).subspan(ip)))
                                       : TransportChecksum(out, ip, kProtocolIcmpv6);
  Store16(&out[ip + 2], sum);
  return out;
}

}  // namespace lumitrove::ip
