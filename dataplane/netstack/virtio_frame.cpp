/*
 * Passes a frame that needs no cutting to emit as one packet, and any other segment by segment.
 */
#include "dataplane/netstack/virtio_frame.h"

#include <vector>

#include "ip/virtio_frame.h"

namespace lumitrove::netstack {

base::Status SegmentFrame(std::span<const uint8_t> frame,
                          const std::function<void(std::span<const uint8_t>)>& emit) {
  ip::FrameSegmenter segments;
  if (base::Status s = segments.Reset(frame); !s.ok()) return s;
  if (segments.Plain()) {
    emit(segments.packet());
    return base::Ok();
  }
  // No segment is larger than the whole packet. The buffer is reused, so emit must copy what it
  // keeps.
  std::vector<uint8_t> out(segments.packet().size());
  while (segments.HasNext()) {
    auto n = segments.Next(out);
    if (!n.ok()) return n.error();
    emit(std::span(out).first(*n));
  }
  return base::Ok();
}

}  // namespace lumitrove::netstack
