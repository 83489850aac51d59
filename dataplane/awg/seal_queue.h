#pragma once

// The jobs of the sealing threads: runs of packets read from the packet device, each in a
// frame of its own with room in front for the datagram's prefix and header, sealed in place;
// or one whole offloaded frame, which the sealing thread cuts into its packets, sealing each
// into the job's storage behind the frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dataplane/awg/ordered_queue.h"
#include "ip/virtio_frame.h"

namespace lumitrove::awg {

class Peer;
struct Keypair;

// One packet of a job: null peer when it is not to be sent (dropped, staged or its peer gone).
struct SealSlot {
  Peer* peer = nullptr;
  std::shared_ptr<Keypair> keypair;
  uint64_t counter = 0;
  size_t length = 0;
  std::span<const uint8_t> sealed;  // set by the sealing thread
  bool wants_rekey = false;
};

struct SealJob : OrderedJob<SealJob> {
  // Packets of a job read one at a time, and of a whole frame.
  static constexpr size_t kSlots = 16;
  static constexpr size_t kFrameSlots = 128;
  static constexpr size_t kRawFrameRoom = (ip::kVirtioNetHeaderSize + 65535 + 15) & ~size_t{15};

  // Frame i: the packet at [headroom, headroom + length), sealed in place.
  std::span<uint8_t> Frame(size_t i) { return {frames + i * frame_size, frame_size}; }
  // A whole frame is read to the start of the storage; its datagrams go behind it.
  std::span<uint8_t> RawFrame() { return {frames, kRawFrameRoom}; }
  std::span<uint8_t> FrameOutput() {
    return {frames + kRawFrameRoom, kSlots * frame_size - kRawFrameRoom};
  }
  void Clear();

  std::array<SealSlot, kFrameSlots> slots;
  size_t count = 0;
  size_t raw_size = 0;          // of the whole frame; 0 in a job of packets
  ip::FrameSegmenter segments;  // of the whole frame
  uint8_t* frames = nullptr;
  size_t frame_size = 0;
};

class SealQueue : public OrderedQueue<SealJob> {
 public:
  // Every worker may hold one job while the reader fills the next ones.
  static constexpr size_t kJobsPerWorker = 4;

  // Jobs for workers sealing threads, of SealJob::kSlots frames of frame_size bytes each, all
  // allocated here.
  SealQueue(size_t workers, size_t frame_size);

  // Forgets a peer that is being removed: its packets in every job not yet sent are dropped.
  // The caller makes sure no thread is sealing or sending meanwhile.
  void ForgetPeer(const Peer* peer);

 private:
  std::unique_ptr<uint8_t[]> storage_;
  std::vector<SealJob> jobs_;
};

}  // namespace lumitrove::awg
