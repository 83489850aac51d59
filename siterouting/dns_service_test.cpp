/*
 * Tests the two service loops over local sockets, each loop on a thread of its own while the test
 * plays the client. Both upstreams give the same fixed answer, so what is under test is the
 * framing, the order of replies and the conditions that end a loop. The UDP loop is stopped by
 * cancelling the context, the TCP loop by what the client sends. Each test joins the thread before
 * the sockets it uses go out of scope.
 */
#include "siterouting/dns_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/unique_fd.h"
#include "base/wait.h"
#include "net/testing/scripted_dns_server.h"
#include "tests/rigs/rig.h"

namespace lumitrove::siterouting {
namespace {

using net::testing::DecodeDns;
using net::testing::MakeAnswer;
using net::testing::MakeQuery;
using testing::ElementsAre;

// A connected pair of UDP sockets on loopback: the client's and the flow's.
std::pair<base::UniqueFd, base::UniqueFd> UdpPair() {
  base::UniqueFd a(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  base::UniqueFd b(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The port stays 0, so bind lets the kernel choose a free one for each socket.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in a_addr = addr, b_addr = addr;
  socklen_t len = sizeof addr;
  bind(a.get(), reinterpret_cast<sockaddr*>(&a_addr), sizeof a_addr);
  bind(b.get(), reinterpret_cast<sockaddr*>(&b_addr), sizeof b_addr);
  // Reads back the chosen ports, which the connect calls need. Both sockets must be bound before
  // either is connected to the other.
  getsockname(a.get(), reinterpret_cast<sockaddr*>(&a_addr), &len);
  getsockname(b.get(), reinterpret_cast<sockaddr*>(&b_addr), &len);
  connect(a.get(), reinterpret_cast<sockaddr*>(&b_addr), sizeof b_addr);
  connect(b.get(), reinterpret_cast<sockaddr*>(&a_addr), sizeof a_addr);
  return {std::move(a), std::move(b)};
}

// Waits at most a second for one message; nullopt on silence.
std::optional<DnsMessage> Receive(int fd) {
  // The limit keeps a missing reply from hanging the test.
  base::Context ctx = base::Context().WithTimeout(std::chrono::seconds(1));
  if (!base::WaitReadable(fd, ctx).ok()) return std::nullopt;
  DnsMessage buffer(65535);
  ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

class DnsServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    proxy_.mapping = *OpenMapping(dir_.File("site-map-v2.jsonl"));
    // The first argument is off, but example.com is still direct through the list; other.org goes
    // to the tunnel.
    proxy_.policy = *NewPolicy(false, {"example.com"});
    auto answer = [](const base::Context&, const DnsMessage& q, bool) -> base::Result<DnsMessage> {
      return net::testing::MakeAnswer(q, {.records = {"example.com. 60 IN A 192.0.2.1"}});
    };
    proxy_.physical = answer;
    proxy_.tunnel = answer;
  }

  rigs::TempDir dir_;
  DNSProxy proxy_;
  base::Context ctx_ = base::Context().WithCancel();
};

TEST_F(DnsServiceTest, UdpFlowAnswersEachDatagramAndStopsWithTheEngine) {
  auto [client, flow] = UdpPair();
  // The thread gets the bare descriptor; flow keeps ownership and has to stay open until the join.
  std::thread loop([&, fd = flow.get()] { ServeDnsUdp(ctx_, proxy_, fd); });

  const DnsMessage direct = net::testing::MakeQuery({.name = "example.com.", .id = 1});
  send(client.get(), direct.data(), direct.size(), 0);
  auto first = Receive(client.get());
  ASSERT_TRUE(first);
  EXPECT_THAT(net::testing::DecodeDns(*first).answers,
              ElementsAre("example.com. 30 IN A 198.18.0.1"));

  // Too short to be a DNS message, so not even a SERVFAIL can be built. The UDP loop drops it and
  // goes on to the next datagram.
  const DnsMessage garbage = {1, 2, 3};
  send(client.get(), garbage.data(), garbage.size(), 0);
  const DnsMessage response =
      net::testing::MakeQuery({.name = "example.com.", .id = 2, .response = true});
  send(client.get(), response.data(), response.size(), 0);
  // Replies come in arrival order, so id 2 on the next message proves that nothing was sent for
  // the garbage.
  auto failure = Receive(client.get());  // the garbage got no answer, the response a SERVFAIL
  ASSERT_TRUE(failure);
  EXPECT_EQ(net::testing::DecodeDns(*failure).id, 2);
  EXPECT_EQ(net::testing::DecodeDns(*failure).rcode, net::kRcodeServFail);

  // Ends the loop's wait at once; without it the join would last until the 15-second idle timeout.
  ctx_.Cancel();
  loop.join();
}

TEST_F(DnsServiceTest, TcpConnectionAnswersInOrderAndDropsBadLengths) {
  // 0 is the smallest length and 11 the largest one that is refused, just below the 12 bytes of a
  // DNS header.
  for (std::size_t bad_length : {0, 11}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::UniqueFd client(fds[0]), flow(fds[1]);
    std::thread loop([&, fd = flow.get()] { ServeDnsTcp(ctx_, proxy_, fd); });

    // Both queries and the bad message go out in a single send, so the loop has to split the
    // stream by the length prefixes alone.
    DnsMessage stream;
    for (std::uint16_t id : {7, 8}) {
      // One direct and one relayed name, so replies made in different ways still have to keep
      // their order.
      DnsMessage q =
          net::testing::MakeQuery({.name = id == 7 ? "example.com." : "other.org.", .id = id});
      stream.push_back(static_cast<std::uint8_t>(q.size() >> 8));
      stream.push_back(static_cast<std::uint8_t>(q.size()));
      stream.insert(stream.end(), q.begin(), q.end());
    }
    stream.push_back(0);
    stream.push_back(static_cast<std::uint8_t>(bad_length));
    stream.resize(stream.size() + bad_length, 0);
    ASSERT_EQ(send(client.get(), stream.data(), stream.size(), 0),
              static_cast<ssize_t>(stream.size()));

    loop.join();  // the bad length ends the loop without an answer
    std::vector<std::uint16_t> ids;
    DnsMessage received(65535);
    // The loop has ended, so its replies are already in the socket buffer and a read that doesn't
    // block is enough.
    ssize_t n = recv(client.get(), received.data(), received.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    received.resize(static_cast<std::size_t>(n));
    // Walks the replies by their prefixes: two bytes of length, then that many of message.
    for (std::size_t pos = 0; pos + 2 <= received.size();) {
      std::size_t length = static_cast<std::size_t>(received[pos]) << 8 | received[pos + 1];
      ids.push_back(net::testing::DecodeDns(
                        DnsMessage(received.begin() + pos + 2, received.begin() + pos + 2 + length))
                        .id);
      pos += 2 + length;
    }
    EXPECT_THAT(ids, ElementsAre(7, 8)) << bad_length;
  }
}

TEST_F(DnsServiceTest, TcpQueryWithoutReplyClosesTheConnection) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  base::UniqueFd client(fds[0]), flow(fds[1]);
  std::thread loop([&, fd = flow.get()] { ServeDnsTcp(ctx_, proxy_, fd); });
  // The prefix 0, 12 announces the shortest length the loop accepts, so the message gets past the
  // length check. Its twelve zero bytes are a header with a question count of 0, for which no
  // SERVFAIL can be built.
  const std::uint8_t junk[14] = {0, 12};  // twelve bytes that are not a query with one question
  send(client.get(), junk, sizeof junk, 0);
  loop.join();
  char byte;
  // -1 rather than 0, because the loop has returned but flow still holds its end open: there is no
  // data, and no end of stream either.
  EXPECT_EQ(recv(client.get(), &byte, 1, MSG_DONTWAIT), -1);  // nothing was sent back
}

}  // namespace
}  // namespace lumitrove::siterouting
