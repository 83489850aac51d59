// The inbound stack with Linux as the client: connections and flows to any address reach the
// forwarder with their true addresses, and a TCP attempt is answered only by the forwarder.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/testing/test_support.h"

namespace lumitrove::netstack {
namespace {

using testing::ConnectWithin;
using testing::KernelHost;
using testing::ReadExactly;

constexpr char kClient4[] = "10.77.0.2";
constexpr char kClient6[] = "fd77::2";

// An inbound stack with a Linux client behind its TUN device. Forwarder tasks started by a
// test are joined before the stack goes away.
class InboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    // The stack has no addresses of its own and is promiscuous, so it takes packets for whatever
    // destination the client dials.
    auto stack = Stack::Create({.mtu = 1420, .addresses = {}, .promiscuous = true});
    ASSERT_TRUE(stack.ok()) << stack.error().text();
    stack_ = std::move(*stack);
    client_ = std::make_unique<KernelHost>(*stack_, std::vector<std::string>{kClient4, kClient6});
  }

  // The stack is closed first, so tasks blocked in a Conn call wake and can be joined. client_
  // goes before stack_, which it was built from. stack_ is null when SetUp stopped before creating
  // it.
  void TearDown() override {
    if (stack_) stack_->Close();
    for (std::thread& t : tasks_) t.join();
    client_.reset();
  }

  // Forwarder callbacks run while the test body is blocked in a connect or a read, thus on another
  // thread, so mu_ guards tasks_.
  void Run(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.emplace_back(std::move(task));
  }

  std::unique_ptr<Stack> stack_;
  std::unique_ptr<KernelHost> client_;
  std::mutex mu_;
  std::vector<std::thread> tasks_;
};

struct Target {
  int family;
  const char* address;
  uint16_t port;
};

class InboundTargetTest : public InboundTest, public ::testing::WithParamInterface<Target> {};

TEST_P(InboundTargetTest, TcpToAnyAddressReachesForwarderWithItsAddresses) {
  const Target target = GetParam();
  std::mutex seen_mu;
  std::optional<std::pair<Endpoint, Endpoint>> seen;       // attempt's source, destination
  std::optional<std::pair<Endpoint, Endpoint>> conn_ends;  // accepted conn's local, remote
  stack_->SetTcpForwarder(64, [&](TcpAttempt attempt) {
    // The task gets its own thread so that the callback returns without waiting for Accept. The
    // shared_ptr keeps the lambda copyable, which std::function demands.
    Run([&, attempt = std::make_shared<TcpAttempt>(std::move(attempt))] {
      {
        std::lock_guard lock(seen_mu);
        seen.emplace(attempt->source(), attempt->destination());
      }
      auto conn = attempt->Accept(base::Context().WithTimeout(std::chrono::seconds(5)));
      ASSERT_TRUE(conn.ok()) << conn.error().text();
      {
        std::lock_guard lock(seen_mu);
        conn_ends.emplace((*conn)->local(), (*conn)->remote());
      }
      std::vector<uint8_t> buffer(100);
      auto n = (*conn)->Read(buffer);
      ASSERT_TRUE(n.ok());
      std::string reply = "echo:" + std::string(buffer.begin(), buffer.begin() + *n);
      ASSERT_TRUE(
          (*conn)->Write({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()}).ok());
      (*conn)->Close();
    });
  });

  base::UniqueFd sock = client_->Socket(target.family, SOCK_STREAM);
  ASSERT_EQ(ConnectWithin(sock.get(), target.address, target.port, 5000), 0);
  testing::WriteAll(sock.get(), "hello");
  // "echo:" and "hello" make 10 bytes. The task fills seen and conn_ends before it replies, so
  // having this reply means both are set.
  EXPECT_EQ(ReadExactly(sock.get(), 10), "echo:hello");

  std::lock_guard lock(seen_mu);
  const std::string client = target.family == AF_INET ? kClient4 : kClient6;
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->first.address, client);
  EXPECT_NE(seen->first.port, 0);
  EXPECT_EQ(seen->second, (Endpoint{target.address, target.port}));
  ASSERT_TRUE(conn_ends.has_value());
  // From the stack's side the ends are swapped: the Conn's local end is the address the client
  // dialled and its remote end is the client.
  EXPECT_EQ(conn_ends->first, seen->second);
  EXPECT_EQ(conn_ends->second, seen->first);
}

TEST_P(InboundTargetTest, UdpToAnyAddressIsOneFlowAnsweredFromThatAddress) {
  const Target target = GetParam();
  std::mutex seen_mu;
  std::vector<std::pair<Endpoint, Endpoint>> flows;
  stack_->SetUdpForwarder([&](UdpFlowRequest& request) {
    {
      std::lock_guard lock(seen_mu);
      flows.emplace_back(request.source(), request.destination());
    }
    auto conn = request.CreateEndpoint();
    EXPECT_TRUE(conn.ok()) << conn.error().text();
    if (!conn.ok()) return true;
    // A unique_ptr capture would make the lambda uncopyable for std::function, so the Conn moves
    // into a shared_ptr; the task holds it open for both messages.
    Run([conn = std::shared_ptr<Conn>(std::move(*conn))] {
      std::vector<uint8_t> buffer(2000);
      // One absolute deadline covers both reads, so they end within about 5 s even if a datagram
      // is lost.
      conn->SetReadDeadline(Conn::Clock::now() + std::chrono::seconds(5));
      for (int i = 0; i < 2; ++i) {
        auto n = conn->Read(buffer);
        ASSERT_TRUE(n.ok()) << n.error().text();
        std::string reply = "re:" + std::string(buffer.begin(), buffer.begin() + *n);
        ASSERT_TRUE(
            conn->Write({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()}).ok());
      }
    });
    // True marks the flow as taken; returning false gets it refused, as
    // UdpFlowNotTakenIsRefusedLikeAClosedPort shows.
    return true;
  });

  // A connected UDP socket takes datagrams only from the address it connected to, so every
  // reply it reads came from the original destination.
  base::UniqueFd sock = client_->Socket(target.family, SOCK_DGRAM);
  ASSERT_EQ(ConnectWithin(sock.get(), target.address, target.port, 1000), 0);
  for (const std::string message : {"one", "two"}) {
    testing::WriteAll(sock.get(), message);
    EXPECT_EQ(ReadExactly(sock.get(), 3 + message.size()), "re:" + message);
  }
  std::lock_guard lock(seen_mu);
  // Two datagrams but one recorded request: the second went straight to the endpoint made for the
  // first.
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].first.address, target.family == AF_INET ? kClient4 : kClient6);
  EXPECT_EQ(flows[0].second, (Endpoint{target.address, target.port}));
}

TEST_P(InboundTargetTest, UdpFlowNotTakenIsRefusedLikeAClosedPort) {
  const Target target = GetParam();
  stack_->SetUdpForwarder([](UdpFlowRequest&) { return false; });
  base::UniqueFd sock = client_->Socket(target.family, SOCK_DGRAM);
  ASSERT_EQ(ConnectWithin(sock.get(), target.address, target.port, 1000), 0);
  testing::WriteAll(sock.get(), "ping");
  pollfd pfd{sock.get(), POLLIN | POLLERR, 0};
  // The refusal reaches the client as an ICMP port-unreachable error, which Linux reports on a
  // connected UDP socket: poll returns with POLLERR and recv fails with ECONNREFUSED.
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  char byte;
  EXPECT_EQ(::recv(sock.get(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

INSTANTIATE_TEST_SUITE_P(Addresses, InboundTargetTest,
                         ::testing::Values(Target{AF_INET, "93.184.216.34", 80},
                                           Target{AF_INET, "198.51.100.7", 5353},
                                           Target{AF_INET6, "2001:db8::77", 443}),
                         [](const auto& info) {
                           // The index keeps the names distinct, as gtest requires: v4_0, v4_1 and
                           // v6_2.
                           return std::string(info.param.family == AF_INET ? "v4_" : "v6_") +
                                  std::to_string(info.index);
                         });

int TcpState(int fd) {
  // Zeroed so that a failed getsockopt gives 0, which is neither of the states compared here
  // (TCP_ESTABLISHED is 1, TCP_SYN_SENT is 2).
  tcp_info info{};
  socklen_t length = sizeof info;
  ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
  return info.tcpi_state;
}

struct Answer {
  const char* name;
  int family;
  bool accept;
};

class InboundAnswerTest : public InboundTest, public ::testing::WithParamInterface<Answer> {};

// The client sees nothing of its attempt until the forwarder answers: no handshake while the
// far side is being dialled, then either a connection or a reset, never a connection first.
TEST_P(InboundAnswerTest, AttemptWaitsForForwarderThenConnectsOrIsRefused) {
  const Answer answer = GetParam();
  std::mutex m;
  std::condition_variable cv;
  // Holds the attempt after the callback returns; letting it be destroyed would reset the client,
  // as in DroppedAttemptIsReset.
  std::optional<TcpAttempt> held;
  int attempts = 0;
  stack_->SetTcpForwarder(64, [&](TcpAttempt attempt) {
    std::lock_guard lock(m);
    ++attempts;
    held.emplace(std::move(attempt));
    cv.notify_all();
  });

  base::UniqueFd sock = client_->Socket(answer.family, SOCK_STREAM);
  const char* target = answer.family == AF_INET ? "203.0.113.1" : "2001:db8::1";
  // Connecting blocks until the attempt is answered, so it needs its own thread while the test
  // watches the socket's state.
  std::thread client([&] {
    const int result = ConnectWithin(sock.get(), target, 443, 10000);
    EXPECT_EQ(result, answer.accept ? 0 : ECONNREFUSED);
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held.has_value(); }));
  // Past the client's first SYN retransmission: the repeat must not start a second attempt.
  lock.unlock();
  // Linux first repeats a SYN after about 1 s, so 1200 ms takes in that repeat. m is free
  // meanwhile so that a second callback could run and be counted in attempts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  lock.lock();
  EXPECT_EQ(TcpState(sock.get()), TCP_SYN_SENT);
  EXPECT_EQ(attempts, 1);
  // Declared outside the branch to keep the connection open until the state check below;
  // destroying the Conn closes it.
  std::optional<std::unique_ptr<Conn>> conn;
  if (answer.accept) {
    auto accepted = held->Accept(base::Context().WithTimeout(std::chrono::seconds(5)));
    ASSERT_TRUE(accepted.ok()) << accepted.error().text();
    conn.emplace(std::move(*accepted));
  } else {
    held->Reset();
  }
  lock.unlock();
  client.join();
  if (answer.accept) {
    EXPECT_EQ(TcpState(sock.get()), TCP_ESTABLISHED);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, InboundAnswerTest,
                         ::testing::Values(Answer{"accept_v4", AF_INET, true},
                                           Answer{"reset_v4", AF_INET, false},
                                           Answer{"accept_v6", AF_INET6, true},
                                           Answer{"reset_v6", AF_INET6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InboundTest, DroppedAttemptIsReset) {
  // The attempt is taken by value and destroyed unanswered when the callback returns. The client
  // must then see a refusal, not a timeout.
  stack_->SetTcpForwarder(64, [](TcpAttempt) {});
  base::UniqueFd sock = client_->Socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(ConnectWithin(sock.get(), "203.0.113.2", 80, 5000), ECONNREFUSED);
}

TEST_F(InboundTest, AttemptsBeyondTheBoundWaitForAFreePlace) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TcpAttempt> held;
  // An attempt keeps its place while it is held, so with a bound of 2 the third client gets none.
  stack_->SetTcpForwarder(2, [&](TcpAttempt attempt) {
    std::lock_guard lock(m);
    held.push_back(std::move(attempt));
    cv.notify_all();
  });
  std::vector<base::UniqueFd> socks;
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    socks.push_back(client_->Socket(AF_INET, SOCK_STREAM));
    // The descriptor number is copied, since a later push_back may move the elements of socks.
    clients.emplace_back([fd = socks.back().get()] {
      EXPECT_EQ(ConnectWithin(fd, "203.0.113.3", 80, 10000), ECONNREFUSED);
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held.size() == 2; }));
  lock.unlock();
  // Leaves time for a third attempt to show up if the bound were not kept, yet stays under the 1 s
  // or so before a dropped SYN is repeated.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lock.lock();
  EXPECT_EQ(held.size(), 2u);
  held.clear();  // resets both and frees their places
  // The third client's SYN was dropped; its retransmission now becomes an attempt.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held.size() == 1; }));
  // Dropping the last attempt resets the third client, so all three connects end in ECONNREFUSED
  // and the joins return.
  held.clear();
  lock.unlock();
  for (std::thread& t : clients) t.join();
}

}  // namespace
}  // namespace lumitrove::netstack
