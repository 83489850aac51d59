/*
 * Sends and receives UDP datagrams in batches, letting the kernel split or merge runs of
 * equal-sized ones. The sender packs datagrams into messages, counts what the kernel took and
 * groups the remainder afresh, which keeps their order. The segmentation flag belongs to the
 * caller and is cleared here when the kernel refuses a segmented send, so later calls with it send
 * plainly. The receiver takes what is queued without waiting and records the segment size by which
 * a merged buffer can be cut apart.
 */
#include "dataplane/awg/udp_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/wait.h"

namespace lumitrove::awg {
namespace {

using base::Error;

// The kernel segments at most 64 datagrams and 64 KiB per send.
constexpr size_t kMaxSegments = 64;
// Stays below 65507, the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of
// UDP header.
constexpr size_t kMaxSegmentedBytes = 65000;

}  // namespace

base::Status SendDatagramBatch(int fd, std::span<const std::span<const uint8_t>> datagrams,
                               const Endpoint& to, std::atomic<bool>& segmentation) {
  sockaddr_in v4;
  sockaddr_in6 v6;
  const sockaddr* addr;
  socklen_t addr_len;
  if (to.IsIpv4()) {
    v4 = to.AsIpv4();
    addr = reinterpret_cast<const sockaddr*>(&v4);
    addr_len = sizeof(v4);
  } else {
    v6 = to.AsIpv6();
    addr = reinterpret_cast<const sockaddr*>(&v6);
    addr_len = sizeof(v6);
  }
  constexpr size_t kMax = 64;
  mmsghdr msgs[kMax];
  iovec iovs[kMax];
  // The control headers are written in place through the CMSG macros, so each buffer needs the
  // alignment of cmsghdr.
  alignas(cmsghdr) uint8_t controls[kMax][CMSG_SPACE(sizeof(uint16_t))];
  size_t done = 0;
  while (done < datagrams.size()) {
    // Each message is one datagram, or a run of equal-sized ones (the last may be shorter)
    // sent as one segmented buffer.
    const bool segment = segmentation.load(std::memory_order_relaxed);
    // Grouping restarts from done each round, so neither a partial send nor a cleared segmentation
    // flag needs any repair.
    size_t msg_count = 0, iov_count = 0, covered = 0;
    while (done + covered < datagrams.size() && msg_count < kMax && iov_count < kMax) {
      size_t first = done + covered;
      size_t size = datagrams[first].size();
      size_t run = 1;
      if (segment && size > 0) {
        size_t total = size;
        // Sizes 1200, 1200, 300, 1200 give a run of 3 and a run of 1, as the 300 joins the first
        // run and closes it. A larger or empty datagram cannot join, nor one that passes the byte
        // limit: at 1200 bytes each, a run ends at 54 datagrams, or 64800 bytes.
        while (first + run < datagrams.size() && iov_count + run < kMax && run < kMaxSegments) {
          size_t next = datagrams[first + run].size();
          if (next > size || next == 0 || total + next > kMaxSegmentedBytes) break;
          total += next;
          ++run;
          if (next < size) break;  // only the last segment may be shorter
        }
      }
      mmsghdr& m = msgs[msg_count];
      m = {};
      m.msg_hdr.msg_iov = &iovs[iov_count];
      m.msg_hdr.msg_iovlen = run;
      m.msg_hdr.msg_name = const_cast<sockaddr*>(addr);
      m.msg_hdr.msg_namelen = addr_len;
      for (size_t k = 0; k < run; ++k) {
        auto d = datagrams[first + k];
        iovs[iov_count + k] = {const_cast<uint8_t*>(d.data()), d.size()};
      }
      // A lone datagram gets no control message, so it goes out as an ordinary send.
      if (run > 1) {
        m.msg_hdr.msg_control = controls[msg_count];
        m.msg_hdr.msg_controllen = sizeof(controls[msg_count]);
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        // Fits in 16 bits, because a run of two or more is held to 65000 bytes in total.
        uint16_t gso = static_cast<uint16_t>(size);
        std::memcpy(CMSG_DATA(c), &gso, sizeof(gso));
      }
      iov_count += run;
      covered += run;
      ++msg_count;
    }
    int sent = ::sendmmsg(fd, msgs, static_cast<unsigned>(msg_count), 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The send buffer is full: wait for room rather than dropping (bounded by the kernel).
        if (auto s = base::WaitWritable(fd, base::Context().WithTimeout(std::chrono::seconds(1)));
            !s.ok()) {
          return s.error().Wrap("send");
        }
        continue;
      }
      // Tests the value this round was built with, so the same errors on a plain send are returned
      // instead of retried.
      if (segment && (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP)) {
        segmentation = false;  // the path cannot segment: send datagram by datagram
        continue;
      }
      return Error::FromErrno("sendmmsg", errno);
    }
    // The kernel may take only the first messages. Each has one iovec per datagram, so two
    // messages with runs of 3 and 1 move done on by 4.
    for (int k = 0; k < sent; ++k) done += msgs[k].msg_hdr.msg_iovlen;
  }
  return base::Ok();
}

bool EnableReceiveCoalescing(int fd) {
  int one = 1;
  // If this fails, ReceiveDatagramBatch finds no UDP_GRO message and reports each buffer as a
  // single datagram.
  return ::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof(one)) == 0;
}

base::Result<size_t> ReceiveDatagramBatch(int fd, std::span<Datagram> batch) {
  constexpr size_t kMax = 64;
  const size_t n = std::min(batch.size(), kMax);
  // An error rather than 0, which callers would take for an empty queue and wait on.
  if (n == 0) return Error("short buffer");
  mmsghdr msgs[kMax];
  iovec iovs[kMax];
  sockaddr_storage from[kMax];
  alignas(cmsghdr) uint8_t controls[kMax][CMSG_SPACE(sizeof(int))];
  for (size_t i = 0; i < n; ++i) {
    iovs[i] = {batch[i].buffer.data(), batch[i].buffer.size()};
    // The kernel writes the actual name and control lengths back into the header, so it is built
    // anew on each call.
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    msgs[i].msg_hdr.msg_control = controls[i];
    msgs[i].msg_hdr.msg_controllen = sizeof(controls[i]);
  }
  for (;;) {
    // MSG_DONTWAIT keeps this call from blocking whatever mode fd is in.
    int got = ::recvmmsg(fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    if (got >= 0) {
      for (int i = 0; i < got; ++i) {
        Datagram& d = batch[i];
        d.size = msgs[i].msg_len;
        // Cleared because the caller reuses entries, and an old segment size would cut a plain
        // datagram apart.
        d.segment_size = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
             c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
          if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
          int segment = 0;
          std::memcpy(&segment, CMSG_DATA(c), sizeof(segment));
          // A size not below the total means a single datagram and leaves 0. With 3000 bytes and a
          // segment of 1200, the buffer holds 1200, 1200 and 600.
          if (segment > 0 && static_cast<size_t>(segment) < d.size) d.segment_size = segment;
        }
        d.source = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&from[i]),
                                          msgs[i].msg_hdr.msg_namelen);
      }
      return static_cast<size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return Error::FromErrno("recvmmsg", errno);
  }
}

uint16_t LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  // 0 stands for failure, as a bound UDP socket has a nonzero port.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace lumitrove::awg
