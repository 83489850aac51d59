/*
 * Exercises DeviceBind over loopback, with sockets supplied by a scripted opener instead of the
 * physical one. The opener records each request and can refuse IPv6 a set number of times, which
 * makes the retry logic visible as a list of calls. Other tests exchange datagrams with a plain
 * peer socket to check family selection, batching, coalesced receives and shutdown. The opener's
 * lambda points back at its script object, so the script is declared before the bind that uses it.
 */
#include "helper/tunnel/device_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"

namespace lumitrove::tunnel {
namespace {

using base::UniqueFd;

// Binds to loopback, where port 0 lets the kernel choose. A failed bind yields an empty
// descriptor, which callers can test for.
UniqueFd PlainUdpSocket(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof(*a);
  } else {
    // Keeps the IPv6 socket from claiming IPv4 as well, matching what the bind expects of its
    // opener.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    len = sizeof(*a);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return UniqueFd();
  return fd;
}

// Plain loopback sockets whose IPv6 side fails a given number of times, recording every port
// asked for.
struct ScriptedOpener {
  // Counts down with each refused IPv6 request; at 0 the requests go through to real sockets.
  int ipv6_failures = 0;
  std::vector<std::pair<int, std::uint16_t>> calls;

  // The lambda captures this, so the object must stay in place and outlive each bind that holds
  // the opener.
  UdpSocketOpener Opener() {
    return [this](int family, std::uint16_t port) -> base::Result<UniqueFd> {
      // Recorded before the scripted refusal, so failed requests count too.
      calls.emplace_back(family, port);
      if (family == AF_INET6 && ipv6_failures > 0) {
        --ipv6_failures;
        return base::Error("bind: address in use");
      }
      UniqueFd fd = PlainUdpSocket(family, port);
      if (!fd) return base::Error::FromErrno("bind", errno);
      return fd;
    };
  }
};

TEST(DeviceBindTest, RandomPortPairIsRetriedAtMostFourTimes) {
  struct Case {
    int ipv6_failures;
    bool opens;
    size_t calls;
  };
  // An attempt makes two calls, IPv4 then IPv6. No failures give 2 calls; three failures give 3 *
  // 2 + 2 = 8 and success on the fourth attempt; four failures also give 8, but the last attempt
  // reports its error.
  for (const Case& c : {Case{0, true, 2}, Case{3, true, 8}, Case{4, false, 8}}) {
    SCOPED_TRACE(c.ipv6_failures);
    ScriptedOpener script{c.ipv6_failures, {}};
    DeviceBind bind(true, true, script.Opener());
    auto opened = bind.Open(0);
    ASSERT_EQ(script.calls.size(), c.calls);
    if (!c.opens) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().text(), "physical IPv6 transport unavailable: bind: address in use");
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(opened->receivers.size(), 2u);
    EXPECT_NE(opened->port, 0);
    // Every attempt asks for a new random IPv4 port and pairs IPv6 with what IPv4 got.
    EXPECT_EQ(script.calls[c.calls - 2], std::make_pair(AF_INET, std::uint16_t{0}));
    EXPECT_EQ(script.calls.back(), std::make_pair(AF_INET6, opened->port));
    EXPECT_TRUE(bind.Close().ok());
  }
}

// IPv4 opens, IPv6 is refused, and no second attempt follows. Another try would ask for the same
// port again, and the call count would grow beyond 2.
TEST(DeviceBindTest, GivenPortIsTriedOnce) {
  ScriptedOpener script{1, {}};
  DeviceBind bind(true, true, script.Opener());
  auto opened = bind.Open(40000);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(script.calls.size(), 2u);
}

TEST(DeviceBindTest, OpenFailuresByFamily) {
  ScriptedOpener script;
  // With neither family present, Open refuses before it calls the opener, so the call list stays
  // empty.
  EXPECT_EQ(DeviceBind(false, false, script.Opener()).Open(0).error().text(),
            "no physical address family for AWG transport");
  EXPECT_TRUE(script.calls.empty());

  // Stays open for the rest of the test, so its port is taken when the bind asks for it.
  UniqueFd busy = PlainUdpSocket(AF_INET, 0);
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ASSERT_EQ(::getsockname(busy.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  // A nonzero port allows a single attempt, hence exactly one recorded call. The port is converted
  // from network byte order because Open expects host order.
  auto opened = DeviceBind(true, false, script.Opener()).Open(ntohs(a.sin_port));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text().rfind("physical IPv4 transport unavailable: bind: ", 0), 0u)
      << opened.error().text();
  EXPECT_EQ(script.calls.size(), 1u);
}

TEST(DeviceBindTest, SendChoosesTheSocketOfThePeersFamily) {
  ScriptedOpener script;
  // Only IPv4 is enabled, so an IPv6 peer has no socket to go through.
  DeviceBind bind(true, false, script.Opener());
  ASSERT_TRUE(bind.Open(0).ok());
  UniqueFd peer = PlainUdpSocket(AF_INET, 0);
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ASSERT_EQ(::getsockname(peer.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));

  const std::vector<std::uint8_t> one = {1}, two = {2, 2};
  const std::span<const std::uint8_t> datagrams[] = {one, two};
  // An IPv4-mapped address is written as IPv6 but must leave through the IPv4 socket, the only one
  // open here.
  auto mapped = DeviceBind::ParseEndpoint("[::ffff:127.0.0.1]:" + port);
  ASSERT_TRUE(mapped.ok());
  ASSERT_TRUE(bind.Send(datagrams, *mapped).ok());
  std::uint8_t buffer[16];
  // Lengths of 1 and then 2 show that the datagrams stayed separate and in order.
  EXPECT_EQ(::recv(peer.get(), buffer, sizeof(buffer), 0), 1);
  EXPECT_EQ(::recv(peer.get(), buffer, sizeof(buffer), 0), 2);

  auto v6 = DeviceBind::ParseEndpoint("[::1]:" + port);
  ASSERT_TRUE(v6.ok());
  // Fails instead of falling back to the IPv4 socket.
  auto sent = bind.Send(datagrams, *v6);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "physical address family unavailable for peer");
  // Host names are refused: an endpoint has to be numeric.
  EXPECT_FALSE(DeviceBind::ParseEndpoint("peer.example:51820").ok());
}

// Runs of equal-sized datagrams may leave as one segmented send: each must still arrive as the
// datagram it was, in order, and a datagram the kernel refuses stops the batch right there.
TEST(DeviceBindTest, BatchesArriveWholeInOrderAndStopAtTheFirstFailure) {
  ScriptedOpener script;
  DeviceBind bind(true, false, script.Opener());
  auto opened = bind.Open(0);
  ASSERT_TRUE(opened.ok());
  UniqueFd peer = PlainUdpSocket(AF_INET, 0);
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ASSERT_EQ(::getsockname(peer.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto to = DeviceBind::ParseEndpoint("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  ASSERT_TRUE(to.ok());

  struct Case {
    std::string name;
    std::vector<size_t> sizes;
    bool ok;
    size_t arrive;  // how many of the datagrams arrive
  };
  // In a segmented send only the last piece may be shorter, so the 700-byte datagram ends a run
  // and the final 1200 bytes need another send. In the second row 70000 bytes exceed what one UDP
  // datagram can hold: the two before it arrive, and the one after it is not sent.
  const Case cases[] = {
      {"a run and a shorter tail", {1200, 1200, 1200, 1200, 700, 1200}, true, 6},
      {"one too large in the middle", {1200, 1200, 70000, 1200}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::span<const std::uint8_t>> datagrams;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // Each datagram is filled with its own number, 1, 2, 3 and so on, so two of equal size that
      // swapped places would not compare equal.
      data.emplace_back(c.sizes[i], static_cast<std::uint8_t>(i + 1));
    }
    for (const auto& d : data) datagrams.emplace_back(d);
    EXPECT_EQ(bind.Send(datagrams, *to).ok(), c.ok);
    // Larger than the 1200 bytes of the largest datagram that arrives, so two merged into one
    // would show up as a wrong length instead of being cut to the right one.
    std::vector<std::uint8_t> buffer(2000);
    for (size_t i = 0; i < c.arrive; ++i) {
      ASSERT_EQ(::recv(peer.get(), buffer.data(), buffer.size(), 0),
                static_cast<ssize_t>(c.sizes[i]));
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + c.sizes[i]), data[i]);
    }
    // A read that does not block must fail here, which proves that nothing beyond the expected
    // datagrams was delivered.
    EXPECT_LT(::recv(peer.get(), buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
  }

  // What is waiting is received in one call, each datagram with its sender.
  sockaddr_in self{};
  // The bind's own loopback address, with the port that Open reported.
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(opened->port);
  const std::vector<std::uint8_t> one = {1}, two = {2, 2};
  for (const auto& d : {one, two}) {
    ASSERT_EQ(::sendto(peer.get(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&self),
                       sizeof(self)),
              static_cast<ssize_t>(d.size()));
  }
  std::vector<std::uint8_t> storage(4 * 64);
  std::vector<awg::Datagram> batch(4);
  // Cuts the storage into four slots of 64 bytes. Two datagrams are waiting, so the receiver fills
  // the first two slots and returns 2 without waiting to fill the others.
  for (size_t i = 0; i < batch.size(); ++i) batch[i].buffer = {storage.data() + i * 64, 64};
  auto got = opened->receivers.at(0)({}, batch);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(*got, 2u);
  EXPECT_EQ(batch[0].size, 1u);
  EXPECT_EQ(batch[1].size, 2u);
  EXPECT_EQ(batch[1].buffer[0], 2);
  // The sender is the same peer socket that the batches above were addressed to.
  EXPECT_EQ(batch[1].source, *to);
}

// A peer's segmented send reaches the receiver as one coalesced buffer, which still stands for
// its datagrams, whole and in order.
TEST(DeviceBindTest, CoalescedRunArrivesAsItsDatagramsInOrder) {
  ScriptedOpener script;
  DeviceBind bind(true, false, script.Opener());
  auto opened = bind.Open(0);
  ASSERT_TRUE(opened.ok());
  UniqueFd peer = PlainUdpSocket(AF_INET, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(opened->port);

  // Ten datagrams of 1000 bytes and a shorter last one, in one UDP_SEGMENT send.
  constexpr size_t kSegment = 1000;
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::uint8_t> run;
  // Makes 10 * 1000 + 300 = 10300 bytes in one run and keeps each datagram separately for the
  // comparison at the end.
  for (size_t i = 0; i < 11; ++i) {
    auto& d = sent.emplace_back(i == 10 ? 300 : kSegment);
    // The pattern starts at a different value in each datagram, 0, 7, 14 and so on up to 70, so an
    // exchange or a shifted cut would be noticed.
    for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<std::uint8_t>(i * 7 + k);
    run.insert(run.end(), d.begin(), d.end());
  }
  iovec iov{run.data(), run.size()};
  // Aligned for cmsghdr because the header is written straight into these bytes.
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = &self;
  msg.msg_namelen = sizeof(self);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  // CMSG_FIRSTHDR looks at the control pointer and length, so both must be set before this call.
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // The kernel cuts the run every 1000 bytes, which leaves 300 for the eleventh datagram. The
  // option takes a 16-bit value, and memcpy avoids assuming any alignment of the control data.
  const std::uint16_t gso = kSegment;
  std::memcpy(CMSG_DATA(c), &gso, sizeof(gso));
  ASSERT_EQ(::sendmsg(peer.get(), &msg, 0), static_cast<ssize_t>(run.size()));

  // Each slot has room for 65535 bytes, since a coalesced run arrives in a single buffer far
  // larger than one datagram.
  std::vector<std::uint8_t> storage(2 * 65535);
  std::vector<awg::Datagram> batch(2);
  for (size_t i = 0; i < batch.size(); ++i) batch[i].buffer = {storage.data() + i * 65535, 65535};
  std::vector<std::vector<std::uint8_t>> got;
  bool coalesced = false;
  base::Context ctx = base::Context().WithTimeout(std::chrono::seconds(10));
  // Counts datagrams and not buffers, because the run may come in more than one piece. The
  // deadline on the context ends the loop if some are lost.
  while (got.size() < sent.size()) {
    auto n = opened->receivers.at(0)(ctx, batch);
    ASSERT_TRUE(n.ok()) << "received " << got.size() << " of " << sent.size();
    for (size_t i = 0; i < *n; ++i) {
      // A nonzero segment size marks a buffer that holds a coalesced run.
      coalesced |= batch[i].segment_size != 0;
      for (size_t k = 0; k < batch[i].Segments(); ++k) {
        auto segment = batch[i].Segment(k);
        got.emplace_back(segment.begin(), segment.end());
      }
    }
  }
  // Open ignores whether coalescing could be enabled, and the comparison below would also pass for
  // datagrams received one by one. This check makes sure the coalesced path really ran.
  EXPECT_TRUE(coalesced);
  EXPECT_EQ(got, sent);
}

TEST(DeviceBindTest, ReceiverNeedsRoomAndEndsAtClose) {
  ScriptedOpener script;
  DeviceBind bind(true, false, script.Opener());
  auto opened = bind.Open(0);
  ASSERT_TRUE(opened.ok());
  auto& receive = opened->receivers.at(0);
  // A batch without slots is an error at once; the receiver does not wait for traffic it could not
  // store.
  std::vector<awg::Datagram> none;
  EXPECT_EQ(receive({}, none).error().text(), "short buffer");

  std::vector<std::uint8_t> buffer(64);
  std::vector<awg::Datagram> batch(1);
  batch[0].buffer = buffer;
  base::Result<size_t> got = base::Error("not run");
  // The thread writes to got and batch by reference, so both must outlive it, and got may be read
  // only after join().
  std::thread reader([&] { got = receive({}, batch); });
  // Gives the reader time to block. Should Close come first after all, the receiver finds the
  // closed flag on entry and still returns an error.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // No datagram is sent and the context has no deadline, so Close is what ends the read. It has to
  // come before join(), which would otherwise wait forever.
  ASSERT_TRUE(bind.Close().ok());
  reader.join();
  ASSERT_FALSE(got.ok());
}

}  // namespace
}  // namespace lumitrove::tunnel
