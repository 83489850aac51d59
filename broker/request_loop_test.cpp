#include "broker/request_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "broker/dispatch.h"
#include "broker/keyring.h"
#include "broker/secure_store.h"
#include "broker/testing/test_dir.h"
#include "helper/elevation/testing/fake_helper.h"

namespace lumitrove::broker {
namespace {

using elevation::testing::ReadFrameBody;
using elevation::testing::WriteFrameBody;

// Set once the test has seen the busy reply; until then a waiting task keeps its slot even
// past its deadline, so the order of the replies does not hang on how soon a loaded machine
// lets the reader take the next frame.
std::atomic<bool> busy_seen{false};

// Tasks may outlive the loop, so the handler lives for the whole test program.
const RequestHandler& WaitingHandler() {
  static const RequestHandler kHandler = [](const base::Context& ctx, const std::string&,
                                            const std::string& method,
                                            std::string_view) -> base::Result<rpc::RawJson> {
    if (method == "wait") {
      while (!ctx.Done() || !busy_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return base::Error("waited: " + ctx.Err().text());  // internal: never reaches the reply
    }
    return JsonReply(method);
  };
  return kHandler;
}

TEST(RequestLoopTest, DeadlineEndsATaskAndInternalErrorsBecomeOperationFailed) {
  int in[2];
  int out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
  RequestLoopOptions options;
  options.in_fd = in[1];
  options.out_fd = out[1];
  options.max_tasks = 1;
  options.request_deadline = std::chrono::milliseconds(100);
  bool clean = false;
  std::thread loop(
      [&] { clean = ServeRequests(base::Context::Background(), WaitingHandler(), options); });

  WriteFrameBody(in[0], R"({"id":1,"channel":"c","method":"wait"})");
  WriteFrameBody(in[0], R"({"id":2,"channel":"c","method":"echo"})");  // the only slot is taken
  EXPECT_EQ(
      ReadFrameBody(out[0]),
      R"({"id":2,"result":null,"error":{"code":"busy","message":"Дождитесь завершения операции"}})");
  busy_seen = true;
  EXPECT_EQ(
      ReadFrameBody(out[0]),
      R"({"id":1,"result":null,"error":{"code":"operation_failed","message":"Не удалось выполнить действие. Повторите попытку."}})");
  WriteFrameBody(in[0], R"({"id":3,"channel":"c","method":"echo"})");
  EXPECT_EQ(ReadFrameBody(out[0]), R"({"id":3,"result":"echo"})");
  ::shutdown(in[0], SHUT_WR);
  loop.join();
  EXPECT_TRUE(clean);
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// A helper that is not there: status falls back to its fixed record.
class AbsentHelper final : public VpnCaller {
 public:
  base::Result<rpc::RawJson> Call(const base::Context&, std::string_view, std::string_view,
                                  const rpc::RawJson&) override {
    return base::Error::User("helper_unavailable", "Служба подключения недоступна");
  }
  base::Result<rpc::RawJson> CallIf(const base::Context& ctx, std::string_view channel,
                                    std::string_view method, const rpc::RawJson& args,
                                    const std::function<bool()>&) override {
    return Call(ctx, channel, method, args);
  }
  void Close() override {}
};

// The request loop and the dispatcher over a store that opens in the background, its secret
// service the recording stand-in for secret-tool on PATH.
class StoreOpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = tmp_.path() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(LUMITROVE_FAKE_SECRET_TOOL, bin + "/secret-tool");
    ::chmod((bin + "/secret-tool").c_str(), 0755);
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_SECRET_DIR", tmp_.path().c_str(), 1);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_), 0);
  }

  void TearDown() override {
    if (loop_.joinable()) {
      ::shutdown(in_[0], SHUT_WR);
      loop_.join();
    }
    lifetime_.Cancel();
    store_.reset();  // waits for the opening, which the cancel ends
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
  }

  void Serve(const char* mode, std::chrono::milliseconds request_deadline) {
    ::setenv("FAKE_SECRET_MODE", mode, 1);
    store_ = SecureStore::OpenInBackground(
        tmp_.path() + "/data/lumitrove",
        SecretToolKeyring("1000", lifetime_, std::chrono::milliseconds(120000)), lifetime_);
    DispatchDeps deps;
    deps.store = store_.get();
    deps.vpn = &helper_;
    deps.network = [] { return base::Result<NetworkFacts>(NetworkFacts{"linux-abc", "wifi"}); };
    dispatcher_ = std::make_unique<Dispatcher>(std::move(deps));
    RequestLoopOptions options;
    options.in_fd = in_[1];
    options.out_fd = out_[1];
    options.request_deadline = request_deadline;
    handler_ = [this](const base::Context& ctx, const std::string& channel,
                      const std::string& method, std::string_view raw_args) {
      return dispatcher_->Handle(ctx, channel, method, raw_args);
    };
    loop_ = std::thread([this, options] { ServeRequests(lifetime_, handler_, options); });
  }

  void Send(uint64_t id, const std::string& channel, const std::string& method,
            const std::string& args = "null") {
    WriteFrameBody(in_[0], "{\"id\":" + std::to_string(id) + ",\"channel\":\"" + channel +
                               "\",\"method\":\"" + method + "\",\"args\":" + args + "}");
  }

  // The next `count` replies by their ids; fewer when none comes within 20 s.
  std::map<uint64_t, std::string> Replies(size_t count) {
    std::map<uint64_t, std::string> replies;
    while (replies.size() < count) {
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      auto body = ReadFrameBody(out_[0]);
      if (!body) break;
      replies[nlohmann::json::parse(*body)["id"].get<uint64_t>()] = *body;
    }
    return replies;
  }

  // The stand-in's pid once it has started (it writes it first), or 0 after 20 s.
  pid_t SecretToolPid() {
    for (int tries = 0; tries < 2000; ++tries) {
      std::ifstream in(tmp_.path() + "/pid");
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  testing::TestDir tmp_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  base::Context lifetime_ = base::Context::Background().WithCancel();
  AbsentHelper helper_;
  std::unique_ptr<SecureStore> store_;
  std::unique_ptr<Dispatcher> dispatcher_;
  RequestHandler handler_;
  std::thread loop_;
};

const char kFingerprintOfAbc[] =
    R"({"id":2,"result":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})";
const char kFallbackStatus[] =
    R"({"id":3,"result":{"stage":"disconnected","detail":"Отключено","confirmed":true,"rxBytes":0,"txBytes":0,"lastHandshakeAtMillis":0}})";

TEST_F(StoreOpeningTest, MethodsWithoutStateAreAnsweredWhileTheSecretServiceWaits) {
  Serve("gate", std::chrono::milliseconds(120000));
  Send(1, "lumitrove/session", "read");
  Send(2, "lumitrove/vpn", "configFingerprint", R"("abc")");
  Send(3, "lumitrove/vpn", "status");
  Send(4, "lumitrove/vpn", "networkTransport");
  // The secret service has not answered yet, so these can only have come without the state.
  auto first = Replies(3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2], kFingerprintOfAbc);
  EXPECT_EQ(first[3], kFallbackStatus);
  EXPECT_EQ(first[4], R"({"id":4,"result":"wifi"})");
  std::ofstream(tmp_.path() + "/release").flush();
  // A fresh keyring: the key is made and stored, and the new state holds no library.
  auto second = Replies(1);
  EXPECT_EQ(second[1], R"({"id":1,"result":null})");
}

TEST_F(StoreOpeningTest, StateRequestWhoseDeadlinePassesWhileOpeningGetsItsOwnRecord) {
  Serve("hang", std::chrono::milliseconds(300));
  Send(1, "lumitrove/session", "read");
  Send(2, "lumitrove/vpn", "configFingerprint", R"("abc")");
  Send(5, "lumitrove/device", "id");
  auto replies = Replies(3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(
      replies[1],
      R"({"id":1,"result":null,"error":{"code":"storage_read_failed","message":"Не удалось расшифровать сохранённые профили. Данные не перезаписаны."}})");
  EXPECT_EQ(replies[2], kFingerprintOfAbc);
  EXPECT_EQ(
      replies[5],
      R"({"id":5,"result":null,"error":{"code":"device_identity_unavailable","message":"Не удалось прочитать идентификатор установки"}})");
  // The end of the broker's lifetime stops the secret service run and ends the opening.
  pid_t pid = SecretToolPid();
  ASSERT_GT(pid, 0);
  ::shutdown(in_[0], SHUT_WR);
  loop_.join();
  lifetime_.Cancel();
  ASSERT_TRUE(store_->read_error());
  EXPECT_NE(::kill(pid, 0), 0) << "secret-tool still running";
}

}  // namespace
}  // namespace lumitrove::broker
