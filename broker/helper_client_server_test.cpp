// The broker's client against the helper's own server, with only what cannot run here replaced:
// the peer's credentials, the process tree it is checked against, polkit and the tunnel.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "broker/helper_client.h"
#include "helper/elevation/server.h"

namespace lumitrove::broker {
namespace {

const rpc::RawJson kNull{"null"};
constexpr uint32_t kPid = 4242;
constexpr uint32_t kUid = 1000;

// Echoes the connect arguments in its answer, so a test can see that they crossed the socket
// unchanged. Disconnects are counted through a pointer into the fixture, so the manager must not
// be used after the fixture is gone.
class RecordingManager : public elevation::Manager {
 public:
  explicit RecordingManager(std::atomic<int>* disconnects) : disconnects_(disconnects) {}
  base::Status Close() override { return base::Ok(); }
  base::Result<rpc::RawJson> Connect(const base::Context&, const rpc::RawJson& args) override {
    // The argument text is pasted in unquoted, so it has to be valid JSON itself:
    // {"profileId":"p"} gives {"stage":"connected","args":{"profileId":"p"}}.
    return rpc::RawJson{R"({"stage":"connected","args":)" + args.text + "}"};
  }
  base::Result<rpc::RawJson> Disconnect(const base::Context&, const rpc::RawJson&) override {
    ++*disconnects_;
    return rpc::RawJson{R"({"stage":"disconnected"})"};
  }
  rpc::RawJson Status() override { return rpc::RawJson{R"({"stage":"ready"})"}; }

 private:
  std::atomic<int>* disconnects_;
};

class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here still runs TearDown, with dir_ empty and serving_ never started; both are
    // checked there.
    if (::geteuid() != 0) GTEST_SKIP() << "the server's state directories need root";
    dir_ = "/tmp/lumitrove-client-server-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_ + "/lib");
    std::filesystem::create_directories(dir_ + "/proc/" + std::to_string(kPid));
    ::chmod(dir_.c_str(), 0755);
    broker_ = dir_ + "/lib/LumitroveBroker";
    std::ofstream(broker_) << "#!/bin/sh\n";
    ::chmod(broker_.c_str(), 0755);
    std::string proc = dir_ + "/proc/" + std::to_string(kPid);
    // Laid out as /proc/<pid>/stat: S is field 3 and the numbers 1 to 18 fill fields 4 to 21,
    // which puts 9001 in field 22, the process start time.
    std::ofstream(proc + "/stat")
        << kPid << " (LumitroveBroker) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 9001 20\n";
    ASSERT_EQ(::symlink(broker_.c_str(), (proc + "/exe").c_str()), 0);
    // Gives the process directory the same owner that peer_creds reports, uid 1000; changing the
    // owner is one of the steps that need root.
    ASSERT_EQ(::chown(proc.c_str(), kUid, kUid), 0);

    config_.state_root = dir_ + "/users";
    config_.broker_path = broker_;
    config_.proc_root = dir_ + "/proc";
    // deny_ is read at each check, not copied, so a test can change the verdict while the server
    // runs.
    config_.authorize = [this](uint32_t, uint64_t, uint32_t) -> base::Status {
      if (deny_) return base::Error("pkcheck denied: exit status 1");
      return base::Ok();
    };
    config_.new_manager = [this](const std::string&, uint32_t) {
      return std::make_unique<RecordingManager>(&disconnects_);
    };
    // The real peer is this test process, running as root, so the credentials are replaced
    // whatever the descriptor.
    config_.peer_creds = [](int) -> base::Result<elevation::PeerIdentity> {
      return elevation::PeerIdentity{kPid, kUid};
    };
  }

  // Listen returns before the thread starts, so the socket is there for the client's first dial. A
  // failed assertion here leaves only Start, not the test that called it.
  void Start() {
    auto listener = elevation::UnixListener::Listen(dir_ + "/helper.sock");
    ASSERT_TRUE(listener) << listener.error().text();
    listener_.emplace(std::move(*listener));
    serving_ = std::thread([this] { (void)elevation::Serve(ctx_, *listener_, config_); });
  }

  void TearDown() override {
    // Cancel has to come before join, which waits for Serve to return; the directory goes last,
    // when the server no longer uses it.
    if (serving_.joinable()) {
      ctx_.Cancel();
      serving_.join();
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // peer_uid stays unset, so the client checks the real SO_PEERCRED, which is root because the
  // server runs in this process.
  ClientOptions Options() {
    ClientOptions o;
    o.socket_path = dir_ + "/helper.sock";
    return o;
  }
  static base::Context Soon() {
    return base::Context::Background().WithTimeout(std::chrono::seconds(10));
  }

  std::string dir_;
  std::string broker_;
  elevation::Config config_;
  std::atomic<bool> deny_{false};
  std::atomic<int> disconnects_{0};
  base::Context ctx_ = base::Context::Background().WithCancel();
  std::optional<elevation::UnixListener> listener_;
  std::thread serving_;
};

TEST_F(ClientServerTest, TunnelMethodsOverTheKeptConnection) {
  Start();
  ClientOptions o = Options();
  o.disconnect_on_close = true;
  Client client(o);
  auto status = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->text, R"({"stage":"ready"})");
  auto connect =
      client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{R"({"profileId":"p"})"});
  ASSERT_TRUE(connect) << connect.error().text();
  EXPECT_EQ(connect->text, R"({"stage":"connected","args":{"profileId":"p"}})");
  client.Close();
  // The count is read straight after Close, so Close may return only once the helper has run the
  // disconnect.
  EXPECT_EQ(disconnects_.load(), 1);
}

TEST_F(ClientServerTest, PolkitRefusalIsRememberedForTheBackOff) {
  deny_ = true;
  Start();
  Client client(Options());
  auto r = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "not_authorized");
  EXPECT_EQ(r.error().user_message(), "Настройка защищённого соединения не разрешена");
  // The server would now agree, so the second refusal can only come from the client's memory. This
  // relies on both calls falling within the default back-off of 2000 ms.
  deny_ = false;
  auto again = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "not_authorized");
  // connect is not held back by the remembered refusal: it dials again and meets the changed
  // verdict.
  auto connect = client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{"{}"});
  EXPECT_TRUE(connect) << connect.error().text();
}

}  // namespace
}  // namespace lumitrove::broker
