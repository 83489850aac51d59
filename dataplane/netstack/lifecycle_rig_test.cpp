// Closing stacks: every blocked call returns, and nothing of the stack stays behind, neither
// in this process nor, after a crash, in the system.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/wake_fd.h"
#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/testing/test_support.h"

namespace lumitrove::netstack {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Pump;

std::unique_ptr<Stack> MustCreate(StackOptions options) {
  auto stack = Stack::Create(options);
  EXPECT_TRUE(stack.ok()) << stack.error().text();
  return stack.ok() ? std::move(*stack) : nullptr;
}

// Packets of `from` go to `to`, unless `drop` is set.
std::unique_ptr<Pump> Link(Stack& from, Stack& to, const std::atomic<bool>* drop = nullptr) {
  return std::make_unique<Pump>(
      [&from](std::span<uint8_t> b, const base::Context& ctx) { return from.Next(b, ctx); },
      [&to, drop](std::span<const uint8_t> p) -> base::Status {
        if (drop && drop->load()) return base::Ok();
        return to.Inject(p);
      });
}

template <typename T>
bool Ready(std::future<T>& f, std::chrono::milliseconds within = milliseconds(0)) {
  return f.wait_for(within) == std::future_status::ready;
}

TEST(StackLifecycleTest, CloseWakesEveryBlockedCallAndReleasesEverything) {
  LUMITROVE_REQUIRE_RIG();
  // Made once per process: the deadline thread and the background context's descriptor.
  (void)base::Context().WithTimeout(seconds(1));
  (void)base::Context().WaitFd();
  // Connections' wake-up descriptors outlive them on the process's spare list, for the next
  // connection; everything else must be gone.
  const int fds_before = testing::OpenDescriptorCount() - base::WakeFd::SpareCount();
  const int threads_before = testing::ThreadCount();
  const auto namespaces_before = testing::HeldNamespaces();
  std::vector<std::string> namespaces;
  {
    auto out = MustCreate({.mtu = 1420, .addresses = {"10.1.0.2"}});
    auto in = MustCreate({.mtu = 1420, .addresses = {}, .promiscuous = true});
    auto idle = MustCreate({.mtu = 1420, .addresses = {}});
    ASSERT_TRUE(out && in && idle);
    for (const std::string& ns : testing::HeldNamespaces()) {
      if (std::find(namespaces_before.begin(), namespaces_before.end(), ns) ==
          namespaces_before.end()) {
        namespaces.push_back(ns);
      }
    }
    EXPECT_EQ(namespaces.size(), 3u);

    std::atomic<bool> drop_answers{false};
    std::promise<std::unique_ptr<Conn>> accepted;
    std::promise<base::Result<std::unique_ptr<Conn>>> second_accept;
    std::atomic<int> attempts{0};
    std::vector<std::thread> tasks;
    std::mutex tasks_mu;
    in->SetTcpForwarder(64, [&](TcpAttempt attempt) {
      std::lock_guard lock(tasks_mu);
      tasks.emplace_back([&, n = attempts++, a = std::make_shared<TcpAttempt>(std::move(attempt))] {
        auto conn = a->Accept(base::Context());
        if (n == 0) {
          ASSERT_TRUE(conn.ok());
          accepted.set_value(std::move(*conn));
        } else {
          second_accept.set_value(std::move(conn));
        }
      });
    });
    auto out_to_in = Link(*out, *in);
    auto in_to_out = Link(*in, *out, &drop_answers);

    auto client = out->Dial(base::Context().WithTimeout(seconds(5)), "tcp", "203.0.113.5", 80);
    ASSERT_TRUE(client.ok()) << client.error().text();
    std::unique_ptr<Conn> server = accepted.get_future().get();

    // Blocked: a read with nothing to read, a write into buffers nobody empties, a dial and an
    // accept
    // whose handshake answers are lost, and a Next with nothing to send.
    auto read = std::async(std::launch::async, [&] {
      std::vector<uint8_t> buffer(16);
      return server->Read(buffer);
    });
    auto write = std::async(std::launch::async, [&] {
      std::vector<uint8_t> chunk(1 << 20);
      for (;;) {
        auto n = server->Write(chunk);
        if (!n.ok()) return n.error();
      }
    });
    drop_answers = true;
    auto dial = std::async(std::launch::async,
                           [&] { return out->Dial(base::Context(), "tcp", "203.0.113.6", 80); });
    auto next = std::async(std::launch::async, [&] {
      std::vector<uint8_t> buffer(kMaxPacketSize);
      return idle->Next(buffer, base::Context());
    });
    auto accept = second_accept.get_future();
    for (int i = 0; i < 100 && attempts < 2; ++i) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(attempts, 2);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(Ready(accept));
    EXPECT_FALSE(Ready(read));
    EXPECT_FALSE(Ready(write));
    EXPECT_FALSE(Ready(dial));
    EXPECT_FALSE(Ready(next));

    in->Close();
    ASSERT_TRUE(Ready(read, seconds(2)) && Ready(write, seconds(2)) && Ready(accept, seconds(2)));
    out->Close();
    idle->Close();
    ASSERT_TRUE(Ready(dial, seconds(2)) && Ready(next, seconds(2)));
    EXPECT_EQ(read.get().error().text(), "stack closed");
    EXPECT_EQ(write.get().text(), "stack closed");
    EXPECT_EQ(dial.get().error().text(), "stack closed");
    EXPECT_TRUE(next.get().error().Is(base::Error::Kind::kEndOfStream));
    EXPECT_FALSE(accept.get().ok());

    // The namespaces are gone while the connection objects still exist.
    for (const std::string& ns : namespaces) EXPECT_FALSE(testing::ProcessRefersTo(ns)) << ns;
    out_to_in.reset();
    in_to_out.reset();
    for (std::thread& t : tasks) t.join();
  }
  EXPECT_EQ(testing::OpenDescriptorCount() - base::WakeFd::SpareCount(), fds_before);
  // A joined thread leaves the task list a moment after pthread_join returns.
  for (int i = 0; i < 50 && testing::ThreadCount() != threads_before; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(testing::ThreadCount(), threads_before);
}

TEST(StackLifecycleTest, InjectAndDialRefuseBadInput) {
  LUMITROVE_REQUIRE_RIG();
  auto stack = MustCreate({.mtu = 1420, .addresses = {"10.1.0.2"}});
  ASSERT_TRUE(stack);
  struct Case {
    std::vector<uint8_t> packet;
    const char* error;
  } cases[] = {{{}, "empty packet"}, {{0x50, 0, 0, 0}, "invalid IP version"}};
  for (const Case& c : cases) {
    base::Status status = stack->Inject(c.packet);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), c.error);
  }
  stack->Close();
  EXPECT_EQ(stack->Inject(std::vector<uint8_t>{0x45, 0}).error().text(), "stack closed");
  EXPECT_EQ(stack->Dial(base::Context(), "tcp", "10.1.0.1", 1).error().text(), "stack closed");
}

TEST(StackLifecycleTest, BadSettingsFailSetup) {
  LUMITROVE_REQUIRE_RIG();
  struct Case {
    StackOptions options;
    const char* error;
  } cases[] = {
      {{.mtu = 1420, .addresses = {"10.1.0.300"}}, "stack setup: invalid address 10.1.0.300"},
      {{.mtu = 1200, .addresses = {"fd00::1"}}, "stack setup: IPv6 requires MTU 1280"},
  };
  // Wake-up descriptors go back to the process's spare list; everything else must be gone.
  const int fds_before = testing::OpenDescriptorCount() - base::WakeFd::SpareCount();
  for (const Case& c : cases) {
    auto stack = Stack::Create(c.options);
    ASSERT_FALSE(stack.ok());
    EXPECT_EQ(stack.error().text(), c.error);
  }
  EXPECT_EQ(testing::OpenDescriptorCount() - base::WakeFd::SpareCount(), fds_before);
}

// A process that holds stacks with a live connection between them is killed: every namespace
// it made disappears with it, and none had a device or a name outside.
TEST(StackLifecycleTest, CrashLeavesNothingBehind) {
  LUMITROVE_REQUIRE_RIG();
  rigs::Process child = rigs::Spawn({NETSTACK_CRASH_CHILD});
  std::string output;
  for (int i = 0; i < 100 && output.find("ready") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    output = child.Output();
  }
  ASSERT_NE(output.find("ready"), std::string::npos) << output;
  std::vector<std::string> namespaces;
  for (size_t at = output.find("net:["); at != std::string::npos;
       at = output.find("net:[", at + 1)) {
    namespaces.push_back(output.substr(at, output.find(']', at) - at + 1));
  }
  ASSERT_EQ(namespaces.size(), 2u) << output;
  for (const std::string& ns : namespaces) EXPECT_TRUE(testing::AnyProcessRefersTo(ns));
  child.Stop(SIGKILL);
  for (const std::string& ns : namespaces) EXPECT_FALSE(testing::AnyProcessRefersTo(ns)) << ns;
  // The stacks' devices only ever existed inside their namespaces.
  EXPECT_FALSE(rigs::RunShell("ip link show lt0").ok());
}

}  // namespace
}  // namespace lumitrove::netstack
