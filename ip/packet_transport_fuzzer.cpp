#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ip/packet_transport.h"

// Every packet the TUN device or the tunnel hands over is classified here; the payload found
// must lie inside the packet.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  auto t = lumitrove::ip::PacketTransport(packet);
  if (t.ok() && !t->payload.empty() &&
      (t->payload.data() < data || t->payload.data() + t->payload.size() > data + size)) {
    std::abort();
  }
  return 0;
}
