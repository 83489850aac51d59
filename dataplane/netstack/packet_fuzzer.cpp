// Packets from the local TUN device are outside input: the flow parse and the answers built
// from it must hold for any bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/virtio_frame.h"
#include "ip/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::netstack;
  const std::span<const uint8_t> input(data, size);
  if (auto view = lumitrove::ip::ParseTransport(input)) {
    if (view->key.protocol == lumitrove::ip::kProtocolTcp &&
        (view->tcp_flags & lumitrove::ip::kTcpFlagSyn) != 0) {
      (void)lumitrove::ip::BuildResetForSyn(input, *view);
    }
    if (view->key.protocol == lumitrove::ip::kProtocolUdp) {
      (void)lumitrove::ip::BuildPortUnreachable(input, *view);
    }
  }
  (void)lumitrove::ip::IsMulticastDestination(input);
  size_t total = 0;
  (void)SegmentFrame(input, [&total](std::span<const uint8_t> packet) { total += packet.size(); });
  return 0;
}
