/*
 * Moves packets between a caller and a kernel TUN interface whose reads and writes carry a
 * virtio-net header in front of the data. Read and TryRead return one packet at a time: they drain
 * the segmenter first, and only when it is empty does FillFrame load another frame into the shared
 * buffer. ReadFrame and TryReadFrame bypass that buffer and hand over a frame as read, so packets
 * still held by the segmenter do not appear there. Writes end in WriteFrame, with a zeroed header
 * for a lone packet or with built headers for a run of TCP segments.
 */
#include "dataplane/awg/testing/tun_device.h"

#include <linux/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/wait.h"
#include "ip/tun_open.h"

namespace lumitrove::awg {

using base::Error;
using base::UniqueFd;

namespace {

constexpr int kDefaultMtu = 1420;
// Room for the largest frame: the virtio-net header plus the 65535 bytes an IP packet can span.
constexpr size_t kMaxFrameSize = ip::kVirtioNetHeaderSize + 65535;

}  // namespace

base::Result<std::unique_ptr<TunDevice>> TunDevice::Open(std::string_view name, int mtu) {
  auto fd = ip::OpenTun(name, {.nonblocking = true, .frames = true, .udp_segmentation = true});
  if (!fd.ok()) return fd.error();
  ifreq req{};
  std::memcpy(req.ifr_name, name.data(), name.size());

  // The MTU requests go through an ordinary socket, not the TUN descriptor; it is needed only
  // until Open returns.
  UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control.valid()) return Error::FromErrno("socket", errno);
  if (mtu > 0) {
    req.ifr_mtu = mtu;
    if (::ioctl(control.get(), SIOCSIFMTU, &req) != 0) return Error::FromErrno("SIOCSIFMTU", errno);
  } else if (::ioctl(control.get(), SIOCGIFMTU, &req) == 0) {
    mtu = req.ifr_mtu;
  } else {
    // Failing to read the MTU back does not fail Open; the device then reports 1420.
    mtu = kDefaultMtu;
  }
  return std::unique_ptr<TunDevice>(new TunDevice(std::move(*fd), std::string(name), mtu));
}

std::optional<base::Result<size_t>> TunDevice::NextOfFrame(std::span<uint8_t> buffer) {
  // nullopt tells the caller to load another frame; an error from Next is a value and goes back to
  // the reader.
  if (!segments_.HasNext()) return std::nullopt;
  return segments_.Next(buffer);
}

// Callers come here only after NextOfFrame returned nullopt, so overwriting frame_ and resetting
// the segmenter loses no packet.
base::Result<size_t> TunDevice::FillFrame() {
  // Allocated on first use, so a device read only by whole frames does not carry this buffer.
  if (!frame_) frame_.reset(new uint8_t[kMaxFrameSize]);
  for (;;) {
    ssize_t n = ::read(fd_.get(), frame_.get(), kMaxFrameSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
      return Error::FromErrno("read tun", errno);
    }
    if (auto s = segments_.Reset({frame_.get(), static_cast<size_t>(n)}); !s.ok()) {
      return s.error().Wrap("tun frame");
    }
    return static_cast<size_t>(n);
  }
}

base::Result<size_t> TunDevice::Read(const base::Context& ctx, std::span<uint8_t> buffer) {
  for (;;) {
    if (auto next = NextOfFrame(buffer)) return *next;
    auto n = FillFrame();
    if (!n.ok()) return n.error();
    // A frame was loaded, so go round to cut its first packet; wait only when nothing was queued.
    if (*n > 0) continue;
    if (auto s = base::WaitReadable(fd_.get(), ctx); !s.ok()) return s.error();
  }
}

base::Result<size_t> TunDevice::TryRead(std::span<uint8_t> buffer) {
  for (;;) {
    if (auto next = NextOfFrame(buffer)) return *next;
    auto n = FillFrame();
    if (!n.ok() || *n == 0) return n;
  }
}

base::Result<size_t> TunDevice::ReadFrame(const base::Context& ctx, std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::FromErrno("read tun", errno);
    if (auto s = base::WaitReadable(fd_.get(), ctx); !s.ok()) return s.error();
  }
}

base::Result<size_t> TunDevice::TryReadFrame(std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return Error::FromErrno("read tun", errno);
  }
}

// size must be the sum of the lengths in parts, as any other count is reported as a short write.
// The parts go out in a single writev because the kernel takes each write to a TUN descriptor as
// one frame.
base::Status TunDevice::WriteFrame(std::span<const iovec> parts, size_t size) {
  for (;;) {
    ssize_t n = ::writev(fd_.get(), parts.data(), static_cast<int>(parts.size()));
    if (n == static_cast<ssize_t>(size)) return base::Ok();
    if (n >= 0) return Error("short tun write");
    if (errno == EINTR) continue;
    // A full TUN queue drops the packet, as a full kernel queue would.
    return Error::FromErrno("write tun", errno);
  }
}

base::Status TunDevice::Write(std::span<const uint8_t> packet) {
  // A plain frame: no offload asked of the kernel.
  static constexpr uint8_t kPlain[ip::kVirtioNetHeaderSize] = {};
  const iovec parts[2] = {{const_cast<uint8_t*>(kPlain), sizeof(kPlain)},
                          {const_cast<uint8_t*>(packet.data()), packet.size()}};
  return WriteFrame(parts, sizeof(kPlain) + packet.size());
}

base::Status TunDevice::WriteBatch(std::span<const std::span<const uint8_t>> packets) {
  constexpr size_t kMaxRun = 64;
  base::Status first = base::Ok();
  while (!packets.empty()) {
    // Looking at no more than 64 packets keeps the parts array within its 65 entries: one for the
    // headers and one per payload.
    const size_t run = ip::TcpRunLength(packets.first(std::min(packets.size(), kMaxRun)));
    base::Status s = base::Ok();
    if (run == 1) {
      s = Write(packets[0]);
    } else {
      uint8_t headers[ip::kMaxCoalescedHeaders];
      size_t payload_offset = 0;
      iovec parts[kMaxRun + 1];
      // One header block stands for the headers of the whole run, and payload_offset is set here
      // to where each packet's payload begins. With 3 packets of 1400 bytes and an offset of 40,
      // the frame is the header block plus 3 * 1360 = 4080 bytes.
      parts[0] = {headers, ip::CoalescedHeaders(packets.first(run), headers, payload_offset)};
      size_t size = parts[0].iov_len;
      for (size_t i = 0; i < run; ++i) {
        auto payload = packets[i].subspan(payload_offset);
        parts[i + 1] = {const_cast<uint8_t*>(payload.data()), payload.size()};
        size += payload.size();
      }
      s = WriteFrame({parts, run + 1}, size);
    }
    // A failed write does not stop the batch: later runs are still tried, and the caller gets the
    // first error.
    if (!s.ok() && first.ok()) first = s;
    packets = packets.subspan(run);
  }
  return first;
}

}  // namespace lumitrove::awg
