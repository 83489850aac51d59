#pragma once

// The device's inner side: whole IP packets, one per call. The product hands over the packet
// engine's tunnel multiplexer; the tools use a kernel TUN interface.

#include <cstdint>
#include <span>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::awg {

class PacketDevice {
 public:
  virtual ~PacketDevice() = default;

  // Blocks until one packet is read into buffer; returns its length. A packet larger than the
  // buffer is lost and reported as an error. Fails with ctx.Err() once ctx ends.
  virtual base::Result<size_t> Read(const base::Context& ctx, std::span<uint8_t> buffer) = 0;
  // Reads one more packet only if one is ready at once: 0 when none is. Lets the device
  // gather a batch after a blocking Read; devices without that ability keep the default.
  virtual base::Result<size_t> TryRead(std::span<uint8_t> buffer) {
    (void)buffer;
    return size_t{0};
  }
  // A device whose reads bring offloaded frames (a virtio-net header, then one packet that may
  // still need its checksum or cutting, as ip::FrameSegmenter takes them) may hand them over
  // whole, so that the cutting is spread over the sealing threads: it answers true here and is
  // then read through ReadFrame only.
  virtual bool ReadsFrames() const { return false; }
  // Blocks until one frame is read into buffer (room for a virtio-net header and 65535 bytes);
  // returns its size. Fails with ctx.Err() once ctx ends.
  virtual base::Result<size_t> ReadFrame(const base::Context& ctx, std::span<uint8_t> buffer) {
    (void)ctx;
    (void)buffer;
    return base::Error("frames unsupported");
  }
  // Reads one more frame only if one is ready at once: 0 when none is.
  virtual base::Result<size_t> TryReadFrame(std::span<uint8_t> buffer) {
    (void)buffer;
    return size_t{0};
  }
  // Writes one IP packet.
  virtual base::Status Write(std::span<const uint8_t> packet) = 0;
  // Writes packets in order; a device that can hands consecutive segments of one flow over as
  // one large frame. Returns the first error (the other packets are still written).
  virtual base::Status WriteBatch(std::span<const std::span<const uint8_t>> packets) {
    base::Status first = base::Ok();
    for (auto packet : packets) {
      if (auto s = Write(packet); !s.ok() && first.ok()) first = s;
    }
    return first;
  }
  // The inner MTU; it caps the padding of transport messages.
  virtual int Mtu() const = 0;
  // Called once by the device when it closes.
  virtual void Close() = 0;
};

}  // namespace lumitrove::awg
