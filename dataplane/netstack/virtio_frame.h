#pragma once

// Frames of a TUN device with virtio-net headers: the header, then one IP packet that may
// still need its transport checksum or be a TCP segment to cut into several packets.

#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"

namespace lumitrove::netstack {

// Turns one frame into the plain IP packets it stands for, completing checksums and cutting
// TCP segments at the size the header gives. Errors: "short frame", "unsupported
// segmentation", "invalid segment".
base::Status SegmentFrame(std::span<const uint8_t> frame,
                          const std::function<void(std::span<const uint8_t>)>& emit);

}  // namespace lumitrove::netstack
