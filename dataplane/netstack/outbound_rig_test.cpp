// The outbound stack with Linux as the server behind its TUN device: dialling, half-close in
// both directions, deadlines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/testing/test_support.h"
#include "ip/virtio_frame.h"

namespace lumitrove::netstack {
namespace {

using std::chrono::milliseconds;
using testing::KernelHost;
using testing::ReadExactly;

// The tunnel addresses belong to the stack under test, the server addresses to the Linux host
// behind its device.
constexpr char kTunnel4[] = "10.88.0.2";
constexpr char kTunnel6[] = "fd88::2";
constexpr char kServer4[] = "192.0.2.10";
constexpr char kServer6[] = "2001:db8:1::10";

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

base::UniqueFd Accept(int listener) {
  pollfd pfd{listener, POLLIN, 0};
  // Waits at most five seconds, so a connection that never arrives gives an empty descriptor and a
  // failed check instead of a hung test.
  if (::poll(&pfd, 1, 5000) != 1) return base::UniqueFd();
  return base::UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// An outbound stack owning the tunnel addresses, with a Linux server behind its TUN device.
class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    auto stack = Stack::Create({.mtu = 1420, .addresses = {kTunnel4, kTunnel6}});
    ASSERT_TRUE(stack.ok()) << stack.error().text();
    stack_ = std::move(*stack);
    // The host is built on a reference to the stack and carries both server addresses, so one
    // fixture serves the IPv4 and IPv6 tests.
    server_ = std::make_unique<KernelHost>(*stack_, std::vector<std::string>{kServer4, kServer6});
  }

  void TearDown() override {
    // The host goes first because it was built on the stack.
    server_.reset();
    stack_.reset();
  }

  // A TCP connection dialled through the stack and its accepted end in the server.
  std::pair<std::unique_ptr<Conn>, base::UniqueFd> Connected(const char* server = kServer4) {
    // Listening has to come before the dial, or the server would refuse the SYN. The listener
    // closes when this function returns; the accepted socket lives on.
    base::UniqueFd listener = testing::ListenIn(*server_, server, 8080);
    auto conn =
        stack_->Dial(base::Context().WithTimeout(std::chrono::seconds(5)), "tcp", server, 8080);
    EXPECT_TRUE(conn.ok()) << conn.error().text();
    // An empty pair, which the tests catch with their check of both halves.
    if (!conn.ok()) return {};
    return {std::move(*conn), Accept(listener.get())};
  }

  std::unique_ptr<Stack> stack_;
  std::unique_ptr<KernelHost> server_;
};

// A server address and the tunnel address the stack is expected to use as source when it dials
// that server.
struct Route {
  const char* server;
  const char* tunnel;
};

class OutboundRouteTest : public OutboundTest, public ::testing::WithParamInterface<Route> {};

TEST_P(OutboundRouteTest, TcpDialReachesServerFromTunnelAddress) {
  auto [conn, peer] = Connected(GetParam().server);
  ASSERT_TRUE(conn && peer);
  // Nobody binds the socket before connecting, so this checks that the kernel picks the tunnel
  // address of the matching family as source.
  EXPECT_EQ(conn->local().address, GetParam().tunnel);
  EXPECT_EQ(conn->remote(), (Endpoint{GetParam().server, 8080}));
  ASSERT_TRUE(conn->Write(Bytes("ping")).ok());
  EXPECT_EQ(ReadExactly(peer.get(), 4), "ping");
  testing::WriteAll(peer.get(), "pong");
  std::vector<uint8_t> buffer(16);
  auto n = conn->Read(buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + *n), "pong");
}

TEST_P(OutboundRouteTest, UdpDialExchangesDatagrams) {
  // Only an IPv6 literal contains a colon, which is enough to tell the two parameters apart.
  const int family =
      std::string(GetParam().server).find(':') == std::string::npos ? AF_INET : AF_INET6;
  base::UniqueFd server = server_->Socket(family, SOCK_DGRAM);
  sockaddr_storage local{};
  socklen_t length;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&local);
    in->sin_family = AF_INET;
    in->sin_port = htons(5300);
    ::inet_pton(AF_INET, GetParam().server, &in->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(5300);
    ::inet_pton(AF_INET6, GetParam().server, &in6->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&local), length), 0);

  // The plain Context sets no time limit. None is needed, as connecting a UDP socket involves no
  // handshake.
  auto conn = stack_->Dial(base::Context(), "udp", GetParam().server, 5300);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  ASSERT_TRUE((*conn)->Write(Bytes("query")).ok());
  char buffer[64];
  // Receives the address the query came from. The stack's port is chosen by the kernel, so the
  // answer can only be directed by what recvfrom reports.
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  pollfd pfd{server.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  const ssize_t got = ::recvfrom(server.get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
  ASSERT_EQ(std::string(buffer, static_cast<size_t>(got)), "query");
  // Sent from the bound address and port the stack dialled. The stack's socket is connected, so it
  // would ignore a datagram from elsewhere.
  ASSERT_EQ(::sendto(server.get(), "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), from_length),
            6);
  std::vector<uint8_t> reply(64);
  (*conn)->SetReadDeadline(Conn::Clock::now() + std::chrono::seconds(5));
  auto n = (*conn)->Read(reply);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + *n), "answer");
  EXPECT_EQ((*conn)->local().address, GetParam().tunnel);
}

INSTANTIATE_TEST_SUITE_P(Families, OutboundRouteTest,
                         ::testing::Values(Route{kServer4, kTunnel4}, Route{kServer6, kTunnel6}),
                         [](const auto& info) { return info.index == 0 ? "v4" : "v6"; });

TEST_F(OutboundTest, DialFailuresAreReported) {
  // One case for each place a dial can fail: the handshake, the transport name and the address
  // text. The last two are turned down before a socket is made.
  struct Case {
    const char* network;
    const char* address;
    const char* error;
  } cases[] = {
      {"tcp", kServer4, "connect: Connection refused"},  // nobody listens on 8081
      {"sctp", kServer4, "unsupported transport"},
      {"tcp", "not-an-address", "invalid address"},
  };
  for (const Case& c : cases) {
    auto conn = stack_->Dial(base::Context().WithTimeout(std::chrono::seconds(5)), c.network,
                             c.address, 8081);
    ASSERT_FALSE(conn.ok()) << c.network << " " << c.address;
    EXPECT_EQ(conn.error().text(), c.error);
  }
}

TEST_F(OutboundTest, DialEndsWithItsContext) {
  // Nothing answers in the server's namespace for this address: the SYN goes unanswered.
  auto conn = stack_->Dial(base::Context().WithTimeout(milliseconds(200)), "tcp", "192.0.2.99", 80);
  // The 200 ms end the wait for the handshake. The error is wrapped with "connect" on the way out,
  // and its kind must survive that.
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(conn.error().Is(base::Error::Kind::kDeadlineExceeded)) << conn.error().text();
}

// Each side finishes sending while the other goes on, and the data after the half-close
// still arrives.
TEST_F(OutboundTest, HalfCloseEitherWayKeepsTheOtherDirection) {
  {
    // The stack's side finishes first: the server sees the end after seven bytes, yet its reply
    // still comes through.
    auto [conn, peer] = Connected();
    ASSERT_TRUE(conn && peer);
    ASSERT_TRUE(conn->Write(Bytes("request")).ok());
    ASSERT_TRUE(conn->CloseWrite().ok());
    EXPECT_EQ(ReadExactly(peer.get(), 7), "request");
    char byte;
    EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), 0);  // end of the stack's direction
    testing::WriteAll(peer.get(), "late reply");
    ::shutdown(peer.get(), SHUT_WR);
    EXPECT_EQ(testing::ReadAll(*conn), "late reply");
  }
  {
    // Now the server finishes first, and the stack's side goes on writing after it has read the
    // end.
    auto [conn, peer] = Connected();
    ASSERT_TRUE(conn && peer);
    testing::WriteAll(peer.get(), "banner");
    ::shutdown(peer.get(), SHUT_WR);
    EXPECT_EQ(testing::ReadAll(*conn), "banner");
    std::vector<uint8_t> buffer(8);
    // ReadAll has already consumed the end of stream. Reading again must report it once more and
    // not block.
    auto again = conn->Read(buffer);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().Is(base::Error::Kind::kEndOfStream));
    ASSERT_TRUE(conn->Write(Bytes("after eof")).ok());
    EXPECT_EQ(ReadExactly(peer.get(), 9), "after eof");
  }
  // Datagrams have no half-close, so CloseWrite has to fail. No listener is needed on the port, as
  // nothing is sent.
  auto udp = stack_->Dial(base::Context(), "udp", kServer4, 9);
  ASSERT_TRUE(udp.ok());
  EXPECT_FALSE((*udp)->CloseWrite().ok());
}

TEST_F(OutboundTest, DeadlinesEndBlockedCalls) {
  auto [conn, peer] = Connected();
  ASSERT_TRUE(conn && peer);
  std::vector<uint8_t> buffer(64);

  conn->SetReadDeadline(Conn::Clock::now() + milliseconds(100));
  auto read = conn->Read(buffer);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Is(base::Error::Kind::kDeadlineExceeded));

  // A deadline already passed fails at once even with data waiting.
  testing::WriteAll(peer.get(), "x");
  // Gives the byte time to reach the stack's socket, so the read below fails because of the
  // deadline and not for lack of data.
  std::this_thread::sleep_for(milliseconds(50));
  read = conn->Read(buffer);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Is(base::Error::Kind::kDeadlineExceeded));

  // Clearing it lets the data through.
  conn->SetReadDeadline(std::nullopt);
  // Also shows that the failed read left the waiting byte in place.
  read = conn->Read(buffer);
  ASSERT_TRUE(read.ok());

  // Moving the deadline from another thread wakes a reader that waits without one.
  std::thread mover([moved = conn.get()] {
    // Long enough for the main thread to be blocked in Read, so that the change has to wake it and
    // is not merely seen on entry.
    std::this_thread::sleep_for(milliseconds(100));
    moved->SetReadDeadline(Conn::Clock::now());
  });
  read = conn->Read(buffer);
  mover.join();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Is(base::Error::Kind::kDeadlineExceeded));

  // The peer reads nothing: writes fill both buffers and then wait for the deadline.
  conn->SetWriteDeadline(Conn::Clock::now() + milliseconds(300));
  std::vector<uint8_t> chunk(1 << 20);
  base::Status written = base::Ok();
  // At most 64 writes of 1 MiB, so the test fails instead of running on if writing never blocks.
  for (int i = 0; i < 64 && written.ok(); ++i) {
    auto n = conn->Write(chunk);
    if (!n.ok()) written = n.error();
  }
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().Is(base::Error::Kind::kDeadlineExceeded));

  // A Context ends a read as well.
  conn->SetReadDeadline(std::nullopt);
  // The mover thread left a deadline in the past, which had to be cleared first or the read would
  // end with the wrong kind of error.
  auto ctx = base::Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    ctx.Cancel();
  });
  read = conn->Read(buffer, ctx);
  canceller.join();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Is(base::Error::Kind::kCanceled));
}

TEST_F(OutboundTest, CloseFromAnotherThreadEndsBlockedCalls) {
  auto [conn, peer] = Connected();
  ASSERT_TRUE(conn && peer);
  // The thread borrows the connection as a raw pointer and is joined before conn goes out of
  // scope.
  std::thread closer([closed = conn.get()] {
    std::this_thread::sleep_for(milliseconds(100));
    closed->Close();
  });
  std::vector<uint8_t> buffer(64);
  auto read = conn->Read(buffer);
  closer.join();
  ASSERT_FALSE(read.ok());
  // A local close has an error text of its own, distinct from end of stream and from a deadline.
  EXPECT_EQ(read.error().text(), "use of closed connection");
  char byte;
  EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), 0);  // the server saw the connection finish
}

// The tunnel device's look for more: what the stack has ready is taken, and nothing is waited
// for.
TEST(OutboundFramesTest, TryNextFrameTakesOnlyWhatIsReady) {
  LUMITROVE_REQUIRE_RIG();
  // No KernelHost here: the test is the only reader of the device, so no pump can take the SYN
  // away first.
  auto stack = Stack::Create({.mtu = 1420, .addresses = {kTunnel4}, .segmentation_offload = true});
  ASSERT_TRUE(stack.ok()) << stack.error().text();
  std::vector<uint8_t> frame(kMaxFrameSize);
  auto idle = (*stack)->TryNextFrame(frame);
  ASSERT_TRUE(idle.ok()) << idle.error().text();
  // Zero means that nothing is ready. It is neither an error nor the end of the stream.
  EXPECT_EQ(*idle, 0u);
  // The SYN has left when StartDial returns.
  auto dialled = (*stack)->StartDial("tcp", kServer4, 8080);
  ASSERT_TRUE(dialled.ok()) << dialled.error().text();
  auto syn = (*stack)->TryNextFrame(frame);
  ASSERT_TRUE(syn.ok()) << syn.error().text();
  // The smallest possible SYN: a 20-byte IPv4 header and a 20-byte TCP header behind the virtio
  // header.
  ASSERT_GE(*syn, ip::kVirtioNetHeaderSize + 40);
  const std::span<const uint8_t> packet =
      std::span(frame).first(*syn).subspan(ip::kVirtioNetHeaderSize);
  // Byte 9 of an IPv4 header is the protocol. Byte 13 of the TCP header, here at offset 33, holds
  // the flags, with SYN as bit 0x02.
  EXPECT_EQ(packet[9], 6);                  // TCP
  EXPECT_EQ(packet[20 + 13] & 0x02, 0x02);  // SYN
  // The SYN was the only frame, and its retransmission is not due yet.
  EXPECT_EQ(*(*stack)->TryNextFrame(frame), 0u);
  (*stack)->Close();
  EXPECT_TRUE((*stack)->TryNextFrame(frame).error().Is(base::Error::Kind::kEndOfStream));

  // Without segmentation offload there are no frames to hand out, so the call is an error and not
  // an empty result.
  auto plain = Stack::Create({.mtu = 1420, .addresses = {kTunnel4}});
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_FALSE((*plain)->TryNextFrame(frame).ok());
}

}  // namespace
}  // namespace lumitrove::netstack
