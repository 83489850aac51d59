// Whatever a raw ICMP socket delivers: the matcher reads only the packet's own bytes, and a
// reply to the request it waits for is accepted whatever header length the IPv4 header gives.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "worker/icmp_echo.h"

namespace {

using lumitrove::worker::IsEchoReplyTo;
using lumitrove::worker::kEchoPayloadBytes;

constexpr std::size_t kRequestBytes = 4 + kEchoPayloadBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kRequestBytes) return 0;
  // The request the probe sent: identifier, sequence number, payload.
  const auto id = static_cast<uint16_t>((data[0] << 8) | data[1]);
  const auto sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
  std::array<uint8_t, kEchoPayloadBytes> payload;
  std::memcpy(payload.data(), data + 4, kEchoPayloadBytes);

  // The packet exactly as long as it came, so that a read past its end is seen.
  const std::vector<uint8_t> packet(data + kRequestBytes, data + size);
  const bool matched = IsEchoReplyTo(packet.data(), packet.size(), id, sequence, payload);
  if (matched) {
    const std::size_t header = (packet[0] & 0x0f) * 4u;
    const uint8_t* icmp = packet.data() + header;
    if (packet.size() != header + 8 + kEchoPayloadBytes || icmp[0] != 0 ||
        std::memcmp(icmp + 8, payload.data(), kEchoPayloadBytes) != 0) {
      std::abort();
    }
  }

  // The reply to this request behind an IPv4 header whose length the packet's first byte gives
  // (options as the packet's following bytes) is always taken, and with any one byte of its
  // identifier, sequence number or payload changed never.
  const std::size_t header =
      std::max<std::size_t>(20, (packet.empty() ? 0 : packet[0] & 0x0f) * 4u);
  std::vector<uint8_t> reply(header + 8 + kEchoPayloadBytes, 0);
  for (std::size_t i = 0; i < header && i < packet.size(); ++i) reply[i] = packet[i];
  reply[0] = static_cast<uint8_t>(0x40 | (header / 4));
  uint8_t* icmp = reply.data() + header;
  icmp[0] = 0;
  icmp[1] = 0;
  icmp[4] = static_cast<uint8_t>(id >> 8);
  icmp[5] = static_cast<uint8_t>(id);
  icmp[6] = static_cast<uint8_t>(sequence >> 8);
  icmp[7] = static_cast<uint8_t>(sequence);
  std::memcpy(icmp + 8, payload.data(), kEchoPayloadBytes);
  if (!IsEchoReplyTo(reply.data(), reply.size(), id, sequence, payload)) std::abort();
  const std::size_t changed = header + 4 + size % (4 + kEchoPayloadBytes);
  reply[changed] ^= 0x01;
  if (IsEchoReplyTo(reply.data(), reply.size(), id, sequence, payload)) std::abort();
  return 0;
}
