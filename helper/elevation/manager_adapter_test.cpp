/*
 * Checks how the adapter reads raw arguments and which records or errors come back, going through
 * the factory and the Manager interface. Each test runs a table of argument texts against one
 * adapter, so the cases share its state and count on earlier ones not changing it. Successes and
 * errors are folded into one string, which lets a table hold both side by side.
 */
#include "helper/elevation/manager_adapter.h"

#include <gtest/gtest.h>

#include "helper/tunnel/testing/recording_runner.h"
#include "tests/rigs/rig.h"

namespace lumitrove::elevation {
namespace {

// The record of a tunnel with nothing connected. It is compared as text, so the order of the
// fields matters as well.
constexpr char kReset[] =
    R"({"stage":"disconnected","detail":"Отключено","confirmed":true,"rxBytes":0,"txBytes":0,)"
    R"("lastHandshakeAtMillis":0})";

// A tunnel manager that can run no command and find no network: only argument handling and
// the records are under test here.
class ManagerAdapterTest : public ::testing::Test {
 protected:
  ManagerAdapterTest() {
    tunnel::ManagerOptions options;
    options.runner = runner_;
    options.discover = [](std::string_view) -> base::Result<net::Physical> {
      return base::Error("no network in this test");
    };
    adapter_ = NewTunnelManagers(options)(tmp_.path(), 1000);
  }
  ~ManagerAdapterTest() override { (void)adapter_->Close(); }

  // An error reads as its code, a space and its user message, the form the expected texts take.
  std::string Outcome(base::Result<rpc::RawJson> r) {
    return r ? r->text : r.error().code() + " " + r.error().user_message();
  }

  rigs::TempDir tmp_;
  // Shared with the tunnel manager, so a test can look at the recorded commands afterwards.
  std::shared_ptr<tunnel::testing::RecordingRunner> runner_ =
      std::make_shared<tunnel::testing::RecordingRunner>();
  std::unique_ptr<Manager> adapter_;
};

TEST_F(ManagerAdapterTest, DisconnectArguments) {
  const std::string invalid = "invalid_request Некорректные параметры отключения";
  // Swaps the four letters of the only "true" in kReset, so the record differs in confirmed alone.
  const std::string not_acted =
      std::string(kReset).replace(std::string(kReset).find("true"), 4, "false");
  struct Case {
    std::string args;
    std::string outcome;
  };
  const Case cases[] = {
      {"", kReset},
      {"null", kReset},
      {"{}", kReset},
      {R"({"requestId":null,"other":[1]})", kReset},
      {R"({"REQUESTID":""})", kReset},
      {R"({"requestId":"of-an-older-connect"})", not_acted},
      {"[]", invalid},
      {"3", invalid},
      {R"("id")", invalid},
      {R"({"requestId":5})", invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(adapter_->Disconnect(base::Context::Background(), rpc::RawJson{c.args})),
              c.outcome)
        << c.args;
  }
}

TEST_F(ManagerAdapterTest, ConnectArgumentsThatDoNotDecode) {
  const std::string bad_args = "invalid_profile Некорректные параметры подключения";
  const std::string bad_runtime = "invalid_profile Не удалось прочитать конфигурацию подключения";
  struct Case {
    std::string args;
    std::string outcome;
  };
  // The first five texts are refused while decoding. The last two reach the tunnel manager as
  // records and are refused there, hence the other message.
  const Case cases[] = {
      {"", bad_args},
      {"[]", bad_args},
      {"7", bad_args},
      {R"({"profileId":5})", bad_args},
      {R"({"isProbe":"yes"})", bad_args},
      {"null", bad_runtime},
      {R"({"profileId":"p","unknown":1})", bad_runtime},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(adapter_->Connect(base::Context::Background(), rpc::RawJson{c.args})),
              c.outcome)
        << c.args;
  }
  // A refusal must leave no trace: the status is still the initial one and no command was run.
  EXPECT_EQ(adapter_->Status().text, kReset);
  EXPECT_TRUE(runner_->commands().empty());
}

}  // namespace
}  // namespace lumitrove::elevation
