#include "broker/tunnel_reconnect.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "rpc/wire_names.h"

namespace lumitrove::broker {
namespace {

// The helper's tunnel rules over one kept connection: requests are served in the order they are
// written; a connect makes its profile the tunnel and its request id the latest; a disconnect
// acts when it names no request or the latest one. The next connect can be held just before or
// just after it is written, so that the application's own request goes in between.
class SequentialHelper final : public VpnCaller {
 public:
  enum class Hold { kNone, kBeforeWrite, kAfterWrite };

  base::Result<rpc::RawJson> Call(const base::Context& ctx, std::string_view channel,
                                  std::string_view method, const rpc::RawJson& args) override {
    return CallIf(ctx, channel, method, args, nullptr);
  }

  base::Result<rpc::RawJson> CallIf(const base::Context&, std::string_view, std::string_view method,
                                    const rpc::RawJson& args,
                                    const std::function<bool()>& send_if) override {
    const Hold hold = method == rpc::kConnectMethod ? TakeHold() : Hold::kNone;
    if (hold == Hold::kBeforeWrite) WaitHeld();
    {
      std::lock_guard lock(write_mu_);
      if (send_if && !send_if()) return base::Error("superseded");
      Serve(method, nlohmann::json::parse(args.text));
    }
    if (hold == Hold::kAfterWrite) WaitHeld();
    return rpc::RawJson{R"({"stage":"connected"})"};
  }
  void Close() override {}

  void HoldNextConnect(Hold hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
  }
  bool Holding() {
    std::lock_guard lock(mu_);
    return holding_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // The profile of the tunnel that is up, or none.
  std::optional<std::string> Tunnel() {
    std::lock_guard lock(write_mu_);
    return tunnel_;
  }

 private:
  Hold TakeHold() {
    std::lock_guard lock(mu_);
    return std::exchange(hold_, Hold::kNone);
  }
  void WaitHeld() {
    std::unique_lock lock(mu_);
    holding_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    holding_ = false;
  }
  void Serve(std::string_view method, const nlohmann::json& args) {
    const std::string id = args.value("requestId", "");
    if (method == rpc::kConnectMethod) {
      tunnel_ = args.value("profileId", "");
      latest_ = id;
    } else if (id.empty() || id == latest_) {
      tunnel_.reset();
      latest_.clear();
    }
  }

  std::mutex write_mu_;
  std::optional<std::string> tunnel_;  // guarded by write_mu_
  std::string latest_;                 // guarded by write_mu_
  std::mutex mu_;
  std::condition_variable cv_;
  Hold hold_ = Hold::kNone;  // guarded by mu_
  bool holding_ = false;     // guarded by mu_
  bool released_ = false;    // guarded by mu_
};

struct RaceCase {
  const char* name;
  SequentialHelper::Hold hold;  // kBeforeWrite: the application's request reaches the helper first
  const char* application;      // the application's request: connect arguments, or "disconnect"
  std::optional<std::string> tunnel;
};

class TunnelReconnectRaceTest : public ::testing::TestWithParam<RaceCase> {};

// Site settings are saved while p1 is up as request r1, so the broker sends r1 again with them;
// meanwhile the application asks for something else. Whichever reaches the helper first, the
// application's request is what stays.
TEST_P(TunnelReconnectRaceTest, TheApplicationsLatestRequestWins) {
  SequentialHelper helper;
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  TunnelReconnect reconnect(helper, [&] {
    std::lock_guard lock(mu);
    ++answered;
    cv.notify_all();
  });
  const rpc::RawJson first{R"({"profileId":"p1","requestId":"r1"})"};
  reconnect.Remember(first);
  ASSERT_TRUE(
      helper.Call(base::Context::Background(), rpc::kVpnChannel, rpc::kConnectMethod, first));

  helper.HoldNextConnect(GetParam().hold);
  ASSERT_TRUE(
      reconnect.Start(rpc::RawJson{R"({"stage":"connected","requestId":"r1"})"},
                      [](const rpc::RawJson& args) -> base::Result<rpc::RawJson> { return args; }));
  ASSERT_TRUE(base::testing::Eventually([&] { return helper.Holding(); }));
  const std::string application = GetParam().application;
  if (application == "disconnect") {
    reconnect.Forget();
    ASSERT_TRUE(helper.Call(base::Context::Background(), rpc::kVpnChannel, rpc::kDisconnectMethod,
                            rpc::RawJson{R"({"requestId":"r1"})"}));
  } else {
    reconnect.Remember(rpc::RawJson{application});
    ASSERT_TRUE(helper.Call(base::Context::Background(), rpc::kVpnChannel, rpc::kConnectMethod,
                            rpc::RawJson{application}));
  }
  helper.Release();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, base::testing::kPatience, [&] { return answered == 1; }));
  }
  EXPECT_EQ(helper.Tunnel(), GetParam().tunnel);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TunnelReconnectRaceTest,
    ::testing::Values(RaceCase{"ConnectFirst", SequentialHelper::Hold::kBeforeWrite,
                               R"({"profileId":"p2","requestId":"r2"})", "p2"},
                      RaceCase{"ReconnectFirst", SequentialHelper::Hold::kAfterWrite,
                               R"({"profileId":"p2","requestId":"r2"})", "p2"},
                      RaceCase{"ConnectWithTheSameIdFirst", SequentialHelper::Hold::kBeforeWrite,
                               R"({"profileId":"p2","requestId":"r1"})", "p2"},
                      RaceCase{"ReconnectFirstThenTheSameId", SequentialHelper::Hold::kAfterWrite,
                               R"({"profileId":"p2","requestId":"r1"})", "p2"},
                      RaceCase{"DisconnectFirst", SequentialHelper::Hold::kBeforeWrite,
                               "disconnect", std::nullopt},
                      RaceCase{"ReconnectFirstThenDisconnect", SequentialHelper::Hold::kAfterWrite,
                               "disconnect", std::nullopt}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumitrove::broker
