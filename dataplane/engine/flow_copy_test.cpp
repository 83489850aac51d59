#include "dataplane/engine/flow_copy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumitrove::engine {
namespace {

using namespace std::chrono_literals;
using Clock = FlowConn::Clock;

// A flow between two programs: the client's socket, the engine's two connections and the far
// program's socket, copied both ways as the engine copies them.
struct Flow {
  explicit Flow(int type) {
    int a[2], b[2];
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, a), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, b), 0);
    const SocketKind kind = type == SOCK_STREAM ? SocketKind::kStream : SocketKind::kMessages;
    client_app.Reset(a[0]);
    client = SocketFlowConn(base::UniqueFd(a[1]), kind);
    far = SocketFlowConn(base::UniqueFd(b[0]), kind);
    far_app.Reset(b[1]);
  }

  // Runs both directions until both end.
  void Run(const CopyTimings& timings, bool datagrams) {
    datagrams ? CopyDatagramsBothWays(*client, *far, timings)
              : CopyStreamBothWays(*client, *far, timings);
    ended = Clock::now();
  }

  base::UniqueFd client_app, far_app;
  std::unique_ptr<FlowConn> client, far;
  Clock::time_point ended;
};

// The far side sends for several idle times while the client sends nothing: the flow stays
// open, because idleness counts both directions. Once both are quiet it ends after about one
// idle time.
TEST(FlowCopyTest, OneWayTrafficKeepsTheFlowOpen) {
  // A write every 50 ms against an idle time of 400 ms: a sender stalled for a while on a
  // loaded machine still writes well within one idle time, and the writes span 2.5 of them.
  const CopyTimings timings{400ms, 2s};
  constexpr int kWrites = 20;
  std::string sent;
  for (int i = 0; i < kWrites; ++i) sent.push_back(static_cast<char>('a' + i));
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "stream" : "datagrams");
    Flow flow(type);
    std::thread copier([&] { flow.Run(timings, type != SOCK_STREAM); });
    Clock::time_point last_write;
    std::thread sender([&] {
      for (char byte : sent) {
        last_write = Clock::now();
        ASSERT_EQ(::write(flow.far_app.get(), &byte, 1), 1);
        std::this_thread::sleep_for(50ms);
      }
    });
    std::string got;
    char buffer[32];
    while (got.size() < sent.size()) {
      ssize_t n = ::read(flow.client_app.get(), buffer, sizeof(buffer));
      ASSERT_GT(n, 0) << "cut after " << got;
      got.append(buffer, static_cast<size_t>(n));
    }
    sender.join();
    // The far side was not half-closed meanwhile for the client's silence.
    pollfd far_end{flow.far_app.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&far_end, 1, 0), 0);
    copier.join();
    EXPECT_EQ(got, sent);
    // The idle time runs from the last byte moved, which is never before it was written; a
    // little slack covers the millisecond rounding of the wait.
    EXPECT_GE(flow.ended - last_write, 390ms);
  }
}

TEST(FlowCopyTest, ClientHalfCloseStillReceivesTheRest) {
  Flow flow(SOCK_STREAM);
  std::thread copier([&] { flow.Run({5s, 5s}, false); });
  ASSERT_EQ(::write(flow.client_app.get(), "q", 1), 1);
  ASSERT_EQ(::shutdown(flow.client_app.get(), SHUT_WR), 0);
  char c;
  ASSERT_EQ(::read(flow.far_app.get(), &c, 1), 1);
  EXPECT_EQ(::read(flow.far_app.get(), &c, 1), 0);  // the half-close went on
  ASSERT_EQ(::write(flow.far_app.get(), "answer", 6), 6);
  flow.far_app.Reset();
  std::string got;
  char buffer[16];
  for (ssize_t n; (n = ::read(flow.client_app.get(), buffer, sizeof(buffer))) > 0;) {
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "answer");
  copier.join();
}

// Both programs send more than the sockets between them hold before either reads, so each
// direction waits for room while the other must still be served. The far program finishes
// last, as a server does, since its end ends the flow.
TEST(FlowCopyTest, BothDirectionsCarryMoreThanTheSocketsHold) {
  Flow flow(SOCK_STREAM);
  std::thread copier([&] { flow.Run({5s, 5s}, false); });
  constexpr size_t kBytes = 1 << 20;  // several times what the sockets hold
  auto send_all = [](int fd, char fill) {
    const std::string chunk(64 * 1024, fill);
    for (size_t sent = 0; sent < kBytes;) {
      const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), kBytes - sent));
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  };
  auto receive_all = [](int fd, char fill, size_t* got) {
    char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
      ASSERT_TRUE(std::all_of(buffer, buffer + n, [fill](char c) { return c == fill; }));
      *got += static_cast<size_t>(n);
    }
  };
  size_t at_far = 0, at_client = 0;
  std::thread up([&] {
    send_all(flow.client_app.get(), 'u');
    ::shutdown(flow.client_app.get(), SHUT_WR);
  });
  std::thread far([&] {
    std::thread reader([&] { receive_all(flow.far_app.get(), 'u', &at_far); });
    send_all(flow.far_app.get(), 'd');
    reader.join();  // the client's end came through
    ::shutdown(flow.far_app.get(), SHUT_WR);
  });
  receive_all(flow.client_app.get(), 'd', &at_client);
  up.join();
  far.join();
  copier.join();
  EXPECT_EQ(at_far, kBytes);
  EXPECT_EQ(at_client, kBytes);
}

// The engine cuts a flow by closing its connections from another task, in either order.
TEST(FlowCopyTest, ClosingTheConnectionsEndsTheCopy) {
  for (bool client_first : {false, true}) {
    SCOPED_TRACE(client_first ? "client first" : "far side first");
    Flow flow(SOCK_STREAM);
    std::thread copier([&] { flow.Run({60s, 60s}, false); });
    ASSERT_EQ(::write(flow.client_app.get(), "q", 1), 1);
    char c;
    ASSERT_EQ(::read(flow.far_app.get(), &c, 1), 1);
    (client_first ? flow.client : flow.far)->Close();
    (client_first ? flow.far : flow.client)->Close();
    copier.join();  // ends long before the idle time
  }
}

}  // namespace
}  // namespace lumitrove::engine
