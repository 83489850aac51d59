#pragma once

#include <sys/uio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "dataplane/awg/packet_device.h"
#include "ip/virtio_frame.h"

namespace lumitrove::awg {

// A kernel TUN interface (no packet information header), the runner's and the rigs' packet
// device; the helper's device reads the packet engine instead (device.h). It speaks
// virtio-net frames with checksum, TCP and (where the kernel has it) UDP segmentation offload,
// so that one read brings up to 64 KiB of a flow; the frames are handed over whole (ReadFrame),
// or cut into packets of the MTU, one per Read or TryRead.
class TunDevice : public PacketDevice {
 public:
  // Creates (or attaches to) the interface; mtu > 0 sets its MTU, otherwise it is read back.
  static base::Result<std::unique_ptr<TunDevice>> Open(std::string_view name, int mtu = 0);

  const std::string& name() const { return name_; }
  base::Result<size_t> Read(const base::Context& ctx, std::span<uint8_t> buffer) override;
  base::Result<size_t> TryRead(std::span<uint8_t> buffer) override;
  bool ReadsFrames() const override { return true; }
  base::Result<size_t> ReadFrame(const base::Context& ctx, std::span<uint8_t> buffer) override;
  base::Result<size_t> TryReadFrame(std::span<uint8_t> buffer) override;
  base::Status Write(std::span<const uint8_t> packet) override;
  // Runs of one TCP flow's segments go to the kernel as one segmentation frame.
  base::Status WriteBatch(std::span<const std::span<const uint8_t>> packets) override;
  int Mtu() const override { return mtu_; }
  void Close() override { fd_.Reset(); }

 private:
  TunDevice(base::UniqueFd fd, std::string name, int mtu)
      : fd_(std::move(fd)), name_(std::move(name)), mtu_(mtu) {}

  // The next packet of the frame read last into buffer: nullopt when none is left.
  std::optional<base::Result<size_t>> NextOfFrame(std::span<uint8_t> buffer);
  base::Status WriteFrame(std::span<const iovec> parts, size_t size);
  // One read of a frame into frame_, for Read and TryRead: 0 when none is waiting.
  base::Result<size_t> FillFrame();

  base::UniqueFd fd_;
  // Only the reading thread touches the frame and its segmenter.
  std::unique_ptr<uint8_t[]> frame_;
  ip::FrameSegmenter segments_;
  std::string name_;
  int mtu_;
};

}  // namespace lumitrove::awg
