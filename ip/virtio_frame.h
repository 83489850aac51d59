#pragma once

// Frames of a TUN device with virtio-net headers: the header, then one IP packet that may
// still need its transport checksum or be a TCP or UDP segment to cut into several packets.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace lumitrove::ip {

inline constexpr size_t kVirtioNetHeaderSize = 10;

// Turns one frame into the plain IP packets it stands for, one at a time and straight into
// the caller's buffers, completing checksums and cutting segments at the size the header
// gives. Holds on to the frame's bytes until the last packet is taken; allocates nothing.
class FrameSegmenter {
 public:
  // Errors: "short frame", "unsupported segmentation", "invalid segment".
  base::Status Reset(std::span<const uint8_t> frame);
  // How many packets the frame stands for, and the size of the largest.
  size_t Count() const;
  size_t MaxPacketSize() const { return segmented_ ? headers_ + segment_size_ : packet_.size(); }
  // Whether a packet of the frame is still to be taken.
  bool HasNext() const { return next_ < payload_ || (!segmented_ && !taken_single_); }
  // Writes the next packet into out and returns its length. Error "short buffer" (the packet
  // is skipped) when it does not fit.
  base::Result<size_t> Next(std::span<uint8_t> out);
  // Whether the frame is one packet that needs nothing done (it is packet()).
  bool Plain() const { return !segmented_ && !needs_checksum_; }
  std::span<const uint8_t> packet() const { return packet_; }
  // Forgets what is left of the frame.
  void Clear() { *this = FrameSegmenter(); }

 private:
  std::span<const uint8_t> packet_;
  bool segmented_ = true;  // an empty segmenter has nothing left
  bool taken_single_ = true;
  bool needs_checksum_ = false;
  bool v4_ = false;
  uint8_t protocol_ = 0;
  size_t checksum_start_ = 0;
  size_t checksum_offset_ = 0;
  size_t headers_ = 0;
  size_t payload_ = 0;
  size_t segment_size_ = 0;
  size_t next_ = 0;  // payload offset of the next segment
  size_t index_ = 0;
  uint32_t sequence_ = 0;
  uint16_t ip_id_ = 0;
  uint8_t tcp_flags_ = 0;
};

}  // namespace lumitrove::ip

namespace lumitrove::ip {

// Room for the virtio-net header and the IP and TCP headers of a coalesced frame.
inline constexpr size_t kMaxCoalescedHeaders = kVirtioNetHeaderSize + 40 + 60;

// How many packets, from the first, are consecutive segments of one TCP flow that can be
// written as one segmentation frame: same addresses, ports, header fields and options, each
// starting where the one before ended, all the size of the first but the last, no flag but
// ACK (PSH on the last) and 64 KiB at most. 1 when the first cannot start such a run.
size_t TcpRunLength(std::span<const std::span<const uint8_t>> packets);

// Writes the frame's headers for a run TcpRunLength found (of two packets or more): the
// virtio-net header, then the first packet's IP and TCP headers made to cover the whole run.
// The payloads of the run follow them in order. Returns the headers' size and, in
// payload_offset, where each packet's payload starts.
size_t CoalescedHeaders(std::span<const std::span<const uint8_t>> run, std::span<uint8_t> out,
                        size_t& payload_offset);

}  // namespace lumitrove::ip
