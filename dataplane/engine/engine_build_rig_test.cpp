// The engine built in this process, on a socket pair standing in for the TUN device. Its stacks
// need namespaces of their own, hence a rig; the tunnel's peer is a loopback port that never
// answers, so nothing ever reaches a tunnel server.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/unique_fd.h"
#include "dataplane/awg/testing/udp_bind.h"
#include "dataplane/engine/engine.h"
#include "dataplane/engine/testing/tunnel_config.h"
#include "tests/rigs/rig.h"

namespace lumitrove::engine {
namespace {

// Arbitrary keys: the device clamps any 32 bytes into a private key, and the peer never answers.
constexpr char kPrivateKey[] = "e8a1c7f04b2d9e3f6a5c8b7d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b";
constexpr char kPeerKey[] = "3c9f1e2d4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The device's transport fails to open, as when every port is taken.
class UnopenableBind : public awg::Bind {
 public:
  base::Result<awg::OpenedBind> Open(uint16_t) override {
    return base::Error("address already in use");
  }
  base::Status Close() override { return base::Ok(); }
  base::Status SetMark(uint32_t) override { return base::Ok(); }
  base::Status Send(std::span<const std::span<const uint8_t>>, const awg::Endpoint&) override {
    return base::Ok();
  }
};

// A packet socket pair: one end is the engine's TUN device, the test keeps the other.
struct TunPair {
  base::UniqueFd engine_end, test_end;
  TunPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
      engine_end.Reset(fds[0]);
      test_end.Reset(fds[1]);
    }
  }
};

// A bound loopback UDP port nobody reads: the tunnel's peer, silent for as long as the test runs.
struct SilentPeer {
  base::UniqueFd socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  std::string endpoint;
  SilentPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
  }
};

std::string Settings(const std::string& endpoint, const std::string& allowed) {
  return std::string("private_key=") + kPrivateKey + "\npublic_key=" + kPeerKey +
         "\nendpoint=" + endpoint + "\nallowed_ip=" + allowed + "\n";
}

class EngineInProcessRig : public ::testing::Test {
 protected:
  void SetUp() override { LUMITROVE_REQUIRE_RIG(); }
  rigs::TempDir dir_;
  SilentPeer peer_;
};

// The last two build steps belong to the tunnel device; their failures hide the library's own
// text and still close the TUN device exactly once.
TEST_F(EngineInProcessRig, DeviceStepFailuresCloseTheTun) {
  ASSERT_FALSE(peer_.endpoint.empty());
  struct Case {
    std::string name;
    std::string settings;
    std::function<std::shared_ptr<awg::Bind>()> bind;
    std::string error;
  };
  const auto udp = [] { return std::make_shared<awg::UdpBind>(); };
  const Case cases[] = {
      {"key that is not hex", "private_key=not-a-key\n", udp, "invalid AWG configuration"},
      {"unknown setting", Settings(peer_.endpoint, "0.0.0.0/0") + "colour=blue\n", udp,
       "invalid AWG configuration"},
      {"transport cannot open", Settings(peer_.endpoint, "0.0.0.0/0"),
       [] { return std::make_shared<UnopenableBind>(); }, "AWG startup failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunPair tun;
    ASSERT_TRUE(tun.engine_end);
    const int number = tun.engine_end.get();
    auto built = NewEngineWithProtectedBind(
        c.settings, std::move(tun.engine_end), [](int) { return true; }, c.bind(),
        testing::MinimalTunnelConfig(dir_.File(c.name + ".jsonl")));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text(), c.error);
    EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "tun left open";
  }
}

// The tunnel carries nothing (its peer never answers): each target gets the whole probe limit,
// and the probe fails with the second one's error.
TEST_F(EngineInProcessRig, ProbeFailsAfterBothTargetsWhenTheTunnelCarriesNothing) {
  ASSERT_FALSE(peer_.endpoint.empty());
  TunPair tun;
  ASSERT_TRUE(tun.engine_end);
  EngineOptions options;
  options.probe_targets = {{"192.0.2.1", 443}, {"198.51.100.1", 443}};
  options.probe_timeout = std::chrono::milliseconds(1500);
  auto built = NewEngineWithProtectedBind(
      Settings(peer_.endpoint, "0.0.0.0/0"), std::move(tun.engine_end), [](int) { return true; },
      std::make_shared<awg::UdpBind>(),
      testing::MinimalTunnelConfig(dir_.File("site-map-v2.jsonl")), options);
  ASSERT_TRUE(built.ok()) << built.error().text();

  const auto start = std::chrono::steady_clock::now();
  const base::Status probed = (*built)->ProbeTunnel(base::Context());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().kind(), base::Error::Kind::kDeadlineExceeded) << probed.error().text();
  // Only waiting out both limits in turn takes this long.
  EXPECT_GE(took, 2 * options.probe_timeout - std::chrono::milliseconds(50));
  EXPECT_FALSE((*built)->Failed());
  (*built)->Close();
}

}  // namespace
}  // namespace lumitrove::engine
