#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "dataplane/netstack/read_order.h"

namespace lumitrove::engine {

// The kernel TUN device the engine was given. A device opened with virtio-net headers
// (IFF_VNET_HDR) speaks frames: the engine turns on checksum and TCP segmentation offload, so a
// read gives a header and a packet or a large TCP segment, and frames of the same kind can be
// written. Any other descriptor moves one plain IP packet per read and write. Close may be
// called any number of times from any task: it wakes a waiting read and closes the descriptor
// exactly once, never while a call still uses its number.
class LocalTun {
 public:
  explicit LocalTun(base::UniqueFd fd);
  LocalTun(const LocalTun&) = delete;
  LocalTun& operator=(const LocalTun&) = delete;

  // Whether reads and WriteFrame carry the virtio-net header (ip::kVirtioNetHeaderSize).
  bool frames() const { return frames_; }

  // Waits for one packet, or one frame; fails once ctx ends, the device is closed or the read
  // fails.
  base::Result<size_t> Read(std::span<std::uint8_t> buffer, const base::Context& ctx);
  // One write of the whole plain packet (behind a header that asks for nothing, with frames);
  // a shorter write is an error. Tasks write at the same time without waiting for each other:
  // the kernel takes each write whole, as one packet.
  base::Status Write(std::span<const std::uint8_t> packet);
  // With frames only: one write of the whole frame.
  base::Status WriteFrame(std::span<const std::uint8_t> frame);
  void Close();

 private:
  base::Status WriteParts(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);

  bool frames_ = false;
  std::atomic<bool> closing_{false};  // keeps new calls from starving Close of the lock
  std::shared_mutex mu_;              // shared around each use of fd_, exclusive to close it
  base::UniqueFd fd_;
  base::WakeFd wake_;  // readable once closing
  netstack::ReadOrder read_order_;
};

}  // namespace lumitrove::engine
