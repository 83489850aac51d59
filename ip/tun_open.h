#pragma once

// Opening a layer-3 TUN interface (no packet-information header), optionally speaking
// virtio-net frames (ip/virtio_frame.h) with the offloads that let one read or write carry a
// whole TCP segment of up to 64 KiB.

#include <functional>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace lumitrove::ip {

struct TunOptions {
  bool nonblocking = false;
  // The interface outlives the descriptor until it is deleted.
  bool persistent = false;
  // A virtio-net header in front of every packet read and written, with checksum and TCP
  // segmentation offload turned on.
  bool frames = false;
  // With frames: UDP segmentation offload too, where the kernel has it.
  bool udp_segmentation = false;
};

// The system calls behind OpenTun, replaceable so that a test can make each of them fail.
struct TunCalls {
  // Opens /dev/net/tun read-write, close-on-exec.
  std::function<base::Result<base::UniqueFd>(bool nonblocking)> open_device;
  // TUNSETIFF with the name (NUL-padded to 16 bytes) and the flags.
  std::function<base::Status(int fd, std::string_view name, short flags)> set_interface;
  // The virtio-net header's size and the offloads of frames (SetTunFrames).
  std::function<base::Status(int fd, bool udp_segmentation)> set_frames;
  // TUNSETPERSIST 1.
  std::function<base::Status(int fd)> set_persist;
};

TunCalls SystemTunCalls();

// Creates the interface `name` if it is missing and attaches a new descriptor to it, in the
// order of TunCalls. Errors: "invalid tunnel interface name" (empty or over 15 bytes, before
// anything is opened), then "tunnel device unavailable: ", "tunnel interface setup failed: ",
// "tunnel offload setup failed: " and "tunnel persistence setup failed: ", each followed by
// the cause.
base::Result<base::UniqueFd> OpenTun(std::string_view name, const TunOptions& options,
                                     const TunCalls& calls = SystemTunCalls());

// Sets the virtio-net header's size and turns on checksum and TCP (and, when asked and the
// kernel has it, UDP) segmentation offload.
base::Status SetTunFrames(int fd, bool udp_segmentation);

// For a TUN descriptor opened elsewhere: whether it speaks frames (was attached with virtio-net
// headers), setting them up as SetTunFrames does. A descriptor without headers gets every
// offload turned off: offloads outlive the descriptor that turned them on, and without a header
// to say so a packet would arrive with its checksum left open. False for anything but a TUN.
bool AdoptTunFrames(int fd);

}  // namespace lumitrove::ip
