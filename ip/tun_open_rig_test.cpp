/*
 * Checks against the kernel's TUN driver that descriptors from OpenTun deliver packets in the
 * layout asked for. Each case opens an interface in its own network namespace, asks AdoptTunFrames
 * whether it speaks frames, then has ReadSentDatagram send one UDP datagram through it and
 * measures what is read. A pipe serves as the descriptor that is no TUN.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ip/tun_open.h"
#include "ip/virtio_frame.h"
#include "tests/rigs/rig.h"

namespace lumitrove::ip {
namespace {

// Sends one UDP datagram out of the interface (routed to it as 10.77.0.0/24) and returns the
// read of the descriptor that brings it: an IPv4 packet `header` bytes in.
std::vector<uint8_t> ReadSentDatagram(const rigs::Netns& ns, const std::string& name, int fd,
                                      size_t header) {
  ns.MustRunShell("ip addr add 10.77.0.1/24 dev " + name + " && ip link set " + name + " up");
  // A socket belongs to the namespace it is created in, so it has to be made inside; the TUN
  // descriptor can be read from anywhere.
  rigs::EnterGuard inside = ns.Enter();
  base::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
  const char payload[] = "frame";
  EXPECT_EQ(
      ::sendto(sock.get(), payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(sizeof payload));
  // The kernel may send packets of its own first (IPv6 listener reports).
  for (;;) {
    std::vector<uint8_t> buffer(70000);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return {};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return {};
    buffer.resize(static_cast<size_t>(n));
    // The IP version is the high half of the first byte after the header, so an IPv6 packet is
    // passed over and the wait starts again.
    if (buffer.size() > header && (buffer[header] >> 4) == 4) return buffer;
  }
}

TEST(TunOpenRigTest, FramesCarryAVirtioHeaderAndPlainDescriptorsDoNot) {
  LUMITROVE_REQUIRE_RIG();
  struct Case {
    const char* name;
    TunOptions options;
    size_t header;
  };
  const Case cases[] = {
      {"plain", {.nonblocking = true}, 0},
      {"frames", {.nonblocking = true, .frames = true}, kVirtioNetHeaderSize},
      {"frames with udp segmentation",
       {.nonblocking = true, .frames = true, .udp_segmentation = true},
       kVirtioNetHeaderSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rigs::Netns ns("tunop");
    // Declared outside the block so that the descriptor outlives it, while the guard is gone
    // before ReadSentDatagram enters the namespace itself.
    base::Result<base::UniqueFd> fd = base::Error("not opened");
    {
      rigs::EnterGuard inside = ns.Enter();
      fd = OpenTun("tunop0", c.options);
    }
    ASSERT_TRUE(fd.ok()) << fd.error().text();
    EXPECT_EQ(AdoptTunFrames(fd->get()), c.header != 0);
    const std::vector<uint8_t> read = ReadSentDatagram(ns, "tunop0", fd->get(), c.header);
    ASSERT_FALSE(read.empty());
    // IPv4 takes 20 bytes, UDP 8 and the payload 6, as sizeof counts the NUL: 34 in the plain
    // case, 44 behind a 10-byte header.
    EXPECT_EQ(read.size(), c.header + 28 + sizeof "frame");
  }
}

TEST(TunOpenRigTest, AnythingButATunSpeaksNoFrames) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  base::UniqueFd reader(p[0]), writer(p[1]);
  EXPECT_FALSE(AdoptTunFrames(reader.get()));
}

}  // namespace
}  // namespace lumitrove::ip
