// The tunnel manager with the packet engine against wireguard-go in the rig's server namespace:
//
//   client: up0 10.77.0.2/24 (default route), up1 10.78.0.2/24; lumitrove0 10.8.0.2/32
//   server: dn0 10.77.0.1/24, dn1 10.78.0.1/24; wg 10.8.0.1/24 with a server that answers with
//           the source address it saw (8080, also the probe's target) and one that sends 256 KiB
//           (8081)

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "helper/tunnel/default_engine.h"
#include "helper/tunnel/manager.h"
#include "helper/tunnel/state_files.h"
#include "helper/tunnel/testing/tunnel_rig.h"
#include "helper/tunnel/testing/wireguard_server_rig.h"

namespace lumitrove::tunnel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint32_t kSessionUid = 61001;
// What `wc -c` prints for the bulk answer: 256 * 1024 = 262144. The bulk handler in kServers and
// the rx_bytes check repeat the number, so all three change together.
constexpr char kBulk[] = "262144";

constexpr char kServers[] = R"(
import socket, threading
def serve(port, handler):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('10.8.0.1', port)); s.listen(64)
    while True:
        c, a = s.accept()
        threading.Thread(target=handler, args=(c, a), daemon=True).start()
def reply(c, data):
    # Reads the request first: closing with it unread would reset the connection. The probe
    # sends nothing and just closes.
    try:
        if c.recv(4096):
            c.sendall(data); c.shutdown(socket.SHUT_WR)
            while c.recv(4096): pass
    except OSError:
        pass
    c.close()
def source(c, a):
    reply(c, a[0].encode())
def bulk(c, a):
    reply(c, b'\0' * 262144)
threading.Thread(target=serve, args=(8081, bulk), daemon=True).start()
serve(8080, source)
)";

class ManagerEngineRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    rig_.emplace();
    rig_->AddSecondUplink();
    server_.emplace(rig_->server(), dir_, "10.8.0.2/32", std::vector<std::string>{"10.8.0.1/24"});
    std::ofstream(dir_.File("servers.py")) << kServers;
    servers_ = rig_->server().Spawn({"python3", dir_.File("servers.py")});
    // Waits until both ports listen, with up to 300 tries 0.1 s apart, about 30 s in all. The
    // engine's probe dials 8080, so a connect made earlier could fail for lack of a listener.
    rig_->server().MustRunShell(
        "for i in $(seq 300); do ss -lnt | grep -q '10.8.0.1:8080' && "
        "ss -lnt | grep -q '10.8.0.1:8081' && exit 0; sleep 0.1; done; exit 1",
        60);
    // Entered before the manager is built, because its watcher thread inherits the network
    // namespace of the thread that creates it.
    inside_.emplace(rig_->client().Enter());

    // Only the engine factory and two timings are set. The fields left empty take the defaults of
    // the running system, so commands, network discovery and the TUN device are real here.
    ManagerOptions options;
    // The probe dials the rig's own server; the engine's public targets are never used here.
    options.new_engine = [](const engine::Config& config, const std::string& settings,
                            base::UniqueFd tun, Protector protector,
                            const net::Physical& physical) {
      engine::EngineOptions engine;
      engine.probe_targets = {{"10.8.0.1", 8080}};
      return NewDefaultEngine(config, settings, std::move(tun), std::move(protector), physical,
                              std::move(engine));
    };
    // Short intervals let the watcher notice a route switch within about 50 ms and keep the pauses
    // between failed recovery attempts small.
    options.watch_interval = 50ms;
    options.retry_pause = 20ms;
    manager_ = std::make_unique<Manager>(rig_->state_dir(), kSessionUid, std::move(options));
  }
  // Undoes SetUp in reverse: the servers and the rig must still stand while the manager removes
  // its tunnel.
  void TearDown() override {
    base::SetLogSink(nullptr);
    manager_.reset();  // its teardown runs inside the namespace
    inside_.reset();
    servers_ = rigs::Process();
    server_.reset();
    rig_.reset();
  }

  // Connects with a payload made from the server's fresh keys. In the raw string literals \n stays
  // a backslash and an n, which JSON then reads as a line break, so the settings arrive as one
  // key=value pair per line.
  StatusRecord Connect() {
    ConnectArgs args = testing::RigConnectArgs();
    args.runtime_config_payload =
        R"({"settings":"private_key=)" + server_->client_private_hex() + R"(\npublic_key=)" +
        server_->server_public_hex() +
        R"(\nallowed_ip=0.0.0.0/0\nendpoint=10.77.0.1:51820\n","addresses":["10.8.0.2/32"],)"
        R"("routes":[],"dnsServers":["10.8.0.1"],"mtu":1420})";
    // An ok result means only that the profile was accepted. A failed set-up also comes back as a
    // record, so the tests check the stage themselves.
    base::Result<StatusRecord> s = manager_->Connect(base::Context(), args);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : StatusRecord();
  }

  // Polls the status until it satisfies done; the last record either way.
  template <typename Done>
  StatusRecord WaitForStatus(Done done, std::chrono::seconds limit = 60s) {
    // The condition is tested before the first sleep, so a state already reached returns at once.
    // After the limit the record may not satisfy done, so callers assert on it again.
    StatusRecord now = manager_->Status();
    for (auto end = std::chrono::steady_clock::now() + limit;
         !done(now) && std::chrono::steady_clock::now() < end; now = manager_->Status()) {
      std::this_thread::sleep_for(10ms);
    }
    return now;
  }

  // Runs curl in the client namespace. --http0.9 makes it accept an answer without HTTP headers.
  // Port 8080 yields the bare address with no line break, while 8081 goes through `wc -c` and
  // yields "262144" with one.
  std::string Fetch(int port) {
    return rig_->InClient("curl -s --http0.9 --max-time 20 http://10.8.0.1:" +
                          std::to_string(port) + "/" + (port == 8081 ? " | wc -c" : ""));
  }

  // Declared first and so destroyed last: the server and the script's process use files in this
  // directory.
  rigs::TempDir dir_;
  std::optional<testing::TunnelRig> rig_;
  std::optional<testing::WireguardServer> server_;
  rigs::Process servers_;
  std::optional<rigs::EnterGuard> inside_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerEngineRigTest, ConnectCarriesTrafficAndCountsIt) {
  StatusRecord first = Connect();
  ASSERT_EQ(first.stage, Stage::kConnected) << first.detail;
  EXPECT_GT(first.last_handshake_at_millis, 0);
  EXPECT_THAT(first.network_identity.value_or(""), StartsWith("linux-"));

  // The server sees the tunnel address: the traffic went through the tunnel.
  EXPECT_EQ(Fetch(8080), "10.8.0.2");
  // Taken between the two fetches, so that the difference below covers the bulk download and not
  // the earlier request.
  StatusRecord before = manager_->Status();
  EXPECT_EQ(Fetch(8081), std::string(kBulk) + "\n");
  StatusRecord after = manager_->Status();
  EXPECT_EQ(after.stage, Stage::kConnected);
  // A lower bound: the payload alone is 262144 bytes, and anything else the counter includes can
  // only add to it.
  EXPECT_GE(after.rx_bytes, before.rx_bytes + 262144);
  EXPECT_GT(after.tx_bytes, before.tx_bytes);

  // A request id that is not empty acts only when it names the latest connect, so reaching
  // disconnected also shows that the id matched.
  EXPECT_EQ(manager_->Disconnect("rig-1").stage, Stage::kDisconnected);
  EXPECT_EQ(rig_->InClient(testing::kCleanCheck), "");
}

TEST_F(ManagerEngineRigTest, RecoversOnASecondUplinkAndGivesUpWithoutAnyDefaultRoute) {
  StatusRecord first = Connect();
  ASSERT_EQ(first.stage, Stage::kConnected) << first.detail;
  EXPECT_THAT(server_->ClientEndpoint(), StartsWith("10.77.0.2:"));

  // The stage as the recovery announces itself: the old engine is closed, the new one not built.
  std::mutex mu;
  std::optional<StatusRecord> recovering;
  // The sink runs on the thread that logs. Status() takes the manager's mu_, so this relies on the
  // line being logged without that lock held. The local mutex is taken only after Status() has
  // returned, so the two are never nested.
  base::SetLogSink([&](std::string_view line) {
    if (line.find("physical network changed") == std::string_view::npos) return;
    StatusRecord now = manager_->Status();
    std::lock_guard lock(mu);
    recovering = now;
  });
  rig_->SwitchDefaultRoute(true);
  // Both conditions are needed: until the watcher notices the switch, the status is still
  // connected with the old identity.
  StatusRecord now = WaitForStatus([&](const StatusRecord& s) {
    return s.stage == Stage::kConnected && s.network_identity != first.network_identity;
  });
  base::SetLogSink(nullptr);
  ASSERT_EQ(now.stage, Stage::kConnected) << now.detail;
  EXPECT_NE(now.network_identity, first.network_identity);
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(recovering.has_value());
    EXPECT_EQ(recovering->stage, Stage::kConnecting);
  }
  EXPECT_THAT(rig_->InClient("cat " + rig_->state_dir() + "/net-state.json"),
              HasSubstr(R"("physical":"up1")"));
  // The new engine's transport leaves through the new uplink.
  EXPECT_EQ(Fetch(8080), "10.8.0.2");
  // A WireGuard server learns a peer's endpoint from the authenticated packets it receives, so the
  // fetch comes first and this then shows which uplink carried them.
  EXPECT_THAT(server_->ClientEndpoint(), StartsWith("10.78.0.2:"));

  testing::ExpectGivesUpWithoutDefaultRoute(*rig_, *manager_);
}

}  // namespace
}  // namespace lumitrove::tunnel
