// Packets from the local TUN device are outside input: the flow parse and the answers built
// from it must hold for any bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/netstack/packet.h"
#include "platform/netstack/stack.h"
#include "platform/netstack/virtio_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::netstack;
  const std::span<const uint8_t> input(data, size);
  if (auto view = detail::ParseTransport(input)) {
    if (view->key.protocol == detail::kProtocolTcp &&
        (view->tcp_flags & detail::kTcpFlagSyn) != 0) {
      (void)detail::BuildResetForSyn(input, *view);
    }
    if (view->key.protocol == detail::kProtocolUdp) {
      (void)detail::BuildPortUnreachable(input, *view);
    }
  }
  (void)detail::IsMulticastDestination(input);
  size_t total = 0;
  (void)SegmentFrame(input, [&total](std::span<const uint8_t> packet) { total += packet.size(); });
  return 0;
}
