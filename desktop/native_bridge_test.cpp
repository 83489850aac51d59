// The bridge against a scripted broker that answers, holds, crashes, stalls and writes garbage,
// and against the real broker program.

#include "desktop/native_bridge.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "desktop/channel_values.h"
#include "desktop/service_links.h"

namespace lumitrove::desktop {
namespace {

using nlohmann::json;

// A result as JSON, to compare with what the broker was told to answer.
json Json(const ui::Value& value) { return json::parse(ChannelValueToJson(&value).value()); }

// The main loop of these tests: work posted by the bridge's threads waits here until the test
// thread runs it.
class TestLoop {
 public:
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
      cv_.notify_all();
    };
  }

  // Runs posted work on this thread until `done` holds; gives up after 60 s (the sanitizer build
  // on a loaded machine takes seconds for the largest frames) so that a broken bridge fails the
  // test instead of hanging it.
  bool RunUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
    return true;
  }

  // Waits (at most 20 s) until something has been posted.
  bool WaitForWork() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !queue_.empty(); });
  }

  void RunPending() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Collects the answers of calls, in the order they came.
struct Answers {
  std::vector<std::pair<std::string, BridgeReply>> got;

  ReplyCallback For(std::string name) {
    return [this, name](BridgeReply r) { got.emplace_back(name, std::move(r)); };
  }
  const BridgeReply* Of(const std::string& name) const {
    for (const auto& [n, r] : got) {
      if (n == name) return &r;
    }
    return nullptr;
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    dir_ = std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("SCRIPTED_BROKER_LOG", (dir_ / "requests").c_str(), 1);
    ::setenv("SCRIPTED_BROKER_PID", (dir_ / "pid").c_str(), 1);
    ::unsetenv("SCRIPTED_BROKER_IGNORE_EOF");
  }
  ~BridgeTest() override {
    bridge_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Make(std::string broker = LUMITROVE_SCRIPTED_BROKER,
            std::optional<std::string> launch_code = std::nullopt) {
    BridgeCallbacks callbacks;
    callbacks.post = loop_.Poster();
    callbacks.pick_config = [this](ReplyCallback reply) { picker_replies_.push_back(reply); };
    callbacks.open_account = [this] { return account_opens_; };
    callbacks.clock = [this] { return now_; };
    bridge_ = std::make_unique<NativeBridge>(std::move(callbacks), std::move(broker),
                                             std::move(launch_code));
  }

  // Hands one call to the bridge, its arguments as the channel's handler passes them on.
  void Call(const std::string& channel, const std::string& method, const json& args,
            ReplyCallback reply) {
    bridge_->Call(channel, method, rpc::RawJson{args.dump()}, std::move(reply));
  }

  // Relays one call and runs the loop until it is answered.
  BridgeReply Ask(const std::string& channel, const std::string& method, json args) {
    // Shared with the callback, which may still be called after a give-up.
    auto got = std::make_shared<std::optional<BridgeReply>>();
    Call(channel, method, args, [got](BridgeReply r) { *got = std::move(r); });
    EXPECT_TRUE(loop_.RunUntil([&] { return got->has_value(); }));
    return got->value_or(BridgeReply::Failure("test_gave_up", ""));
  }

  std::vector<std::string> Requests() const {
    std::ifstream in(dir_ / "requests");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  pid_t ScriptedPid() const {
    pid_t pid = 0;
    std::ifstream(dir_ / "pid") >> pid;
    return pid;
  }

  std::filesystem::path dir_;
  TestLoop loop_;
  int64_t now_ = 1'000;
  bool account_opens_ = true;
  std::vector<ReplyCallback> picker_replies_;
  // Outlives the bridge: calls still pending when a test ends are answered at its destruction.
  Answers answers_;
  std::unique_ptr<NativeBridge> bridge_;
};

TEST_F(BridgeTest, RequestFramesAreCompactSortedUtf8) {
  Make();
  BridgeReply r = Ask("lumitrove/vpn", "status", nullptr);
  ASSERT_TRUE(r.ok) << r.code;
  EXPECT_EQ(Json(r.result),
            json::parse(R"({"args":null,"channel":"lumitrove/vpn","id":1,"method":"status"})"));
  r = Ask("lumitrove/site_routing", "normalizeDomain", "пример.рф");
  ASSERT_TRUE(r.ok);
  auto lines = Requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"args":null,"channel":"lumitrove/vpn","id":1,"method":"status"})");
  EXPECT_EQ(
      lines[1],
      R"({"args":"пример.рф","channel":"lumitrove/site_routing","id":2,"method":"normalizeDomain"})");
}

struct ReplyCase {
  std::string name;
  json reply;  // what the broker answers, without the id
  bool ok;
  std::string code;
  std::string message;
  json result = nullptr;
};

class BrokerReplyTest : public BridgeTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(BrokerReplyTest, BecomesTheCallersAnswer) {
  Make();
  BridgeReply r = Ask("lumitrove/session", "read", GetParam().reply);
  EXPECT_EQ(r.ok, GetParam().ok);
  EXPECT_EQ(r.code, GetParam().code);
  EXPECT_EQ(r.message, GetParam().message);
  EXPECT_EQ(Json(r.result), GetParam().result);
  EXPECT_FALSE(bridge_->failed());
}

const std::string kGeneric = "Не удалось выполнить операцию.";

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokerReplyTest,
    ::testing::Values(
        ReplyCase{"ErrorRecordWinsOverResult",
                  {{"error", {{"code", "storage_failed"}, {"message", "Сбой"}}}, {"result", 1}},
                  false,
                  "storage_failed",
                  "Сбой"},
        ReplyCase{"NumericCode",
                  {{"error", {{"code", 7}, {"message", "Сбой"}}}},
                  false,
                  "native_host_error",
                  "Сбой"},
        ReplyCase{"MissingCodeAndMessage",
                  {{"error", json::object()}},
                  false,
                  "native_host_error",
                  kGeneric},
        ReplyCase{
            "LongestCodeAndMessagePass",
            {{"error", {{"code", std::string(128, 'c')}, {"message", std::string(2048, 'm')}}}},
            false,
            std::string(128, 'c'),
            std::string(2048, 'm')},
        ReplyCase{"CodeTooLong",
                  {{"error", {{"code", std::string(129, 'c')}, {"message", "Сбой"}}}},
                  false,
                  "native_host_error",
                  kGeneric},
        ReplyCase{"MessageTooLong",
                  {{"error", {{"code", "x"}, {"message", std::string(2049, 'm')}}}},
                  false,
                  "native_host_error",
                  kGeneric},
        ReplyCase{"NullResultIsSuccess", {{"result", nullptr}}, true, "", ""},
        ReplyCase{"NullErrorCountsAsAbsent",
                  {{"error", nullptr}, {"result", {1, 2}}},
                  true,
                  "",
                  "",
                  json::array({1, 2})},
        ReplyCase{"OnlyAnId", json::object(), false, "native_response_invalid",
                  "Получен некорректный ответ службы подключения."}),
    [](const auto& info) { return info.param.name; });

std::string FrameHex(uint32_t length, const std::string& body) {
  std::ostringstream out;
  out << std::hex;
  for (int i = 0; i < 4; ++i) {
    out.width(2);
    out.fill('0');
    out << ((length >> (8 * i)) & 0xff);
  }
  for (unsigned char c : body) {
    out.width(2);
    out.fill('0');
    out << static_cast<int>(c);
  }
  return out.str();
}

std::string Frame(const std::string& body) {
  return FrameHex(static_cast<uint32_t>(body.size()), body);
}

struct BreakCase {
  std::string name;
  json args;  // of the call that makes the broker break the link
};

class LinkFailureTest : public BridgeTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(LinkFailureTest, FailsForGoodAndAnswersEveryPendingCall) {
  Make();
  Call("lumitrove/vpn", "connect", {{"hold", 1}}, answers_.For("held"));
  Call("lumitrove/vpn", "status", GetParam().args, answers_.For("breaker"));
  ASSERT_TRUE(loop_.RunUntil([&] { return answers_.got.size() == 2; }));
  for (const auto& [name, r] : answers_.got) {
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.code, "native_host_unavailable") << name;
    EXPECT_EQ(r.message, kUnavailableMessage) << name;
  }
  EXPECT_TRUE(bridge_->failed());

  // Refused at once, without taking an id.
  std::optional<BridgeReply> later;
  Call("lumitrove/vpn", "status", nullptr, [&](BridgeReply r) { later = r; });
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->message, kUnavailableMessage);
  EXPECT_EQ(bridge_->pending_calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LinkFailureTest,
    ::testing::Values(BreakCase{"BrokerExits", {{"exit", 1}}},
                      BreakCase{"BrokerClosesItsOutput", {{"closeOutput", 1}}},
                      BreakCase{"LengthZero", {{"rawHex", FrameHex(0, "")}}},
                      BreakCase{"LengthAboveLimit", {{"rawHex", FrameHex(8388609, "")}}},
                      BreakCase{"BodyNotJson", {{"rawHex", Frame("{\"id\":1,")}}},
                      BreakCase{"NegativeId", {{"rawHex", Frame(R"({"id":-1,"result":1})")}}},
                      BreakCase{"FractionalId", {{"rawHex", Frame(R"({"id":1.0,"result":1})")}}},
                      BreakCase{"ReplyIsAnArray", {{"rawHex", Frame("[1]")}}},
                      BreakCase{"CommentInBody",
                                {{"rawHex", Frame("{\"id\":2,/*x*/\"result\":1}")}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeTest, TruncatedFrameAtTheEndOfOutputFails) {
  // The frame announces ten bytes, two arrive, then the broker exits.
  Make();
  Call("c", "m", {{"rawHex", FrameHex(10, "{}")}}, answers_.For("partial"));
  Call("c", "m", {{"exit", 0}}, answers_.For("exit"));
  ASSERT_TRUE(loop_.RunUntil([&] { return answers_.got.size() == 2; }));
  EXPECT_EQ(answers_.Of("exit")->code, "native_host_unavailable");
}

TEST_F(BridgeTest, LargestReplyFrameAndIdZeroAreRead) {
  Make();
  BridgeReply r = Ask("c", "m", {{"padTo", 8388608}});
  ASSERT_TRUE(r.ok && r.result.AsString()) << r.code;
  EXPECT_EQ(r.result.AsString()->size() + 20, 8388608u);
  // A reply with id 0 matches no call and is dropped; the link stays up.
  Call("c", "m", {{"rawHex", Frame(R"({"id":0,"result":null})")}}, answers_.For("raw"));
  EXPECT_TRUE(Ask("c", "m", {{"result", 2}}).ok);
  EXPECT_FALSE(bridge_->failed());
  EXPECT_EQ(answers_.Of("raw"), nullptr);
}

TEST_F(BridgeTest, AReplyNestedAHundredThousandDeepFailsOnlyItsCall) {
  Make();
  // The first call is id 1: the broker answers it with this frame.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  BridgeReply r = Ask("c", "m", {{"rawHex", Frame(R"({"id":1,"result":)" + deep + "}")}});
  EXPECT_EQ(r.code, "native_response_invalid");
  EXPECT_EQ(r.message, "Получен некорректный ответ службы подключения.");
  EXPECT_FALSE(bridge_->failed());
  EXPECT_TRUE(Ask("c", "m", {{"result", 2}}).ok);
}

// This process's resident memory and its peak since the peak was last reset, in KiB.
struct Resident {
  long now_kib = 0;
  long peak_kib = 0;
};

Resident ReadResident() {
  Resident resident;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "VmRSS:") fields >> resident.now_kib;
    if (name == "VmHWM:") fields >> resident.peak_kib;
  }
  return resident;
}

void ResetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Forty of the largest frames, each four million small numbers as the result of a call that
// does not exist. Built, one would hold many times what the inbound queue may, so the first
// breaks the link while it is being built. The host holds at most a frame's text (8 MiB, 12
// while its buffer grows), the reply being built and the queue (16 MiB each, as the bridge
// counts them); the bound leaves room for the sanitizers' own bookkeeping.
TEST_F(BridgeTest, LargestFramesOfNumbersKeepMemoryBounded) {
  Make();
  ResetResidentPeak();
  const long before = ReadResident().now_kib;
  BridgeReply r = Ask("c", "m", {{"numbers", 40}});
  const long grown_kib = ReadResident().peak_kib - before;
  EXPECT_EQ(r.code, "native_host_unavailable");
  EXPECT_TRUE(bridge_->failed());
  EXPECT_LT(grown_kib, 96 * 1024);
}

TEST_F(BridgeTest, RequestSizeLimitRefusesOnlyThatCall) {
  Make();
  // {"args":"<s>","channel":"c","id":N,"method":"m"} is 44 bytes plus s and the id's digits.
  auto args_for = [](size_t total, uint64_t id) {
    return std::string(total - 44 - std::to_string(id).size(), 'a');
  };
  Call("c", "m", args_for(8388608, 1), answers_.For("largest"));
  Call("c", "m", args_for(8388609, 2), answers_.For("too large"));
  const BridgeReply* refused = answers_.Of("too large");
  ASSERT_NE(refused, nullptr) << "a refused request is answered at once";
  EXPECT_EQ(refused->code, "native_host_unavailable");
  EXPECT_EQ(refused->message,
            "Не удалось обратиться к службе подключения. Перезапустите приложение.");
  ASSERT_TRUE(loop_.RunUntil([&] { return answers_.Of("largest") != nullptr; }));
  EXPECT_TRUE(answers_.Of("largest")->ok);
  EXPECT_EQ(Json(answers_.Of("largest")->result)["bytes"], 8388608);
  // The refused call took id 2; the next call gets 3.
  EXPECT_EQ(Json(Ask("c", "m", nullptr).result)["id"], 3);
}

TEST_F(BridgeTest, PendingTableHoldsAtMost128Calls) {
  Make();
  for (int i = 0; i < 128; ++i) Call("c", "m", {{"hold", 1}}, answers_.For("held"));
  EXPECT_EQ(bridge_->pending_calls(), 128u);
  Call("c", "m", nullptr, answers_.For("busy"));
  ASSERT_NE(answers_.Of("busy"), nullptr);
  EXPECT_EQ(answers_.Of("busy")->code, "native_host_busy");
  EXPECT_EQ(answers_.Of("busy")->message, "Дождитесь завершения текущей операции.");
  // Time them out to make room; their late replies are then dropped.
  now_ += kCallTimeoutMs;
  bridge_->SweepTimeouts();
  EXPECT_EQ(answers_.got.size(), 129u);
  EXPECT_EQ(answers_.got.back().second.code, "native_host_timeout");
  BridgeReply r = Ask("c", "m", {{"release", 1}, {"result", "released"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(answers_.got.size(), 129u);
  // The busy answer took no id, so the releasing call was 129.
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 129u);
  EXPECT_EQ(json::parse(requests.back())["id"], 129);
}

TEST_F(BridgeTest, UnansweredCallTimesOutAtItsDeadlineAndTheLateReplyIsDropped) {
  Make();
  Call("c", "m", {{"hold", 1}}, answers_.For("held"));
  now_ += kCallTimeoutMs - 1;
  bridge_->SweepTimeouts();
  EXPECT_TRUE(answers_.got.empty());
  now_ += 1;
  bridge_->SweepTimeouts();
  ASSERT_EQ(answers_.got.size(), 1u);
  EXPECT_EQ(answers_.got[0].second.code, "native_host_timeout");
  EXPECT_EQ(answers_.got[0].second.message, "Операция заняла слишком много времени.");
  // The broker's late reply to it arrives before the releasing call's own reply and is dropped.
  BridgeReply r = Ask("c", "m", {{"release", 1}, {"result", "released"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(answers_.got.size(), 1u);
}

TEST_F(BridgeTest, RepliesReadBeforeTheBrokerDiedComeFirst) {
  Make();
  for (const char* name : {"a", "b", "c"}) Call("c", "m", {{"hold", 1}}, answers_.For(name));
  Call("c", "m", {{"result", "fourth"}}, answers_.For("d"));
  Call("c", "m", {{"exit", 0}}, answers_.For("e"));
  ASSERT_TRUE(loop_.RunUntil([&] { return answers_.got.size() == 5; }));
  ASSERT_EQ(answers_.got[0].first, "d");
  EXPECT_TRUE(answers_.got[0].second.ok);
  std::vector<std::string> order;
  for (size_t i = 1; i < answers_.got.size(); ++i) {
    order.push_back(answers_.got[i].first);
    EXPECT_EQ(answers_.got[i].second.code, "native_host_unavailable");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "e"}));
}

TEST_F(BridgeTest, ShutdownAnswersPendingCallsClosedAndReapsTheBroker) {
  Make();
  Call("c", "m", {{"hold", 1}}, answers_.For("first"));
  Call("c", "m", {{"hold", 1}}, answers_.For("second"));
  // Both requests have reached the broker once it answers a third.
  ASSERT_TRUE(Ask("c", "m", {{"result", 1}}).ok);
  pid_t pid = ScriptedPid();
  bridge_->Shutdown();
  ASSERT_EQ(answers_.got.size(), 2u);
  EXPECT_EQ(answers_.got[0].first, "first");
  for (const auto& [name, r] : answers_.got) {
    EXPECT_EQ(r.code, "native_host_closed");
    EXPECT_EQ(r.message, kClosingMessage);
  }
  EXPECT_EQ(::kill(pid, 0), -1) << "the broker is still there";
  EXPECT_EQ(bridge_->broker_pid(), -1);
  bridge_->Shutdown();  // again: nothing more happens
  EXPECT_EQ(answers_.got.size(), 2u);
  loop_.RunPending();  // work the reader posted before the end finds nothing to do
  EXPECT_EQ(answers_.got.size(), 2u);
}

// A broker killed while the window lives (out of memory, a crash) fails the link for good; the
// host reaps it then, not only at its own shutdown.
TEST_F(BridgeTest, ABrokerThatDiesIsReapedWhileTheBridgeStaysFailed) {
  Make();
  ASSERT_TRUE(Ask("c", "m", {{"result", 1}}).ok);
  const pid_t pid = ScriptedPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return bridge_->failed(); }));
  EXPECT_TRUE(base::testing::Eventually([&] {
    loop_.RunPending();
    bridge_->ReapExitedBroker();
    return bridge_->broker_pid() == -1;
  }));
  EXPECT_EQ(::kill(pid, 0), -1) << "the broker is still a process (a zombie)";
  EXPECT_EQ(Ask("c", "m", {{"result", 1}}).code, "native_host_unavailable");
}

TEST_F(BridgeTest, BrokerThatIgnoresTheEndOfItsInputIsKilled) {
  ::setenv("SCRIPTED_BROKER_IGNORE_EOF", "1", 1);
  Make();
  ASSERT_TRUE(Ask("c", "m", {{"result", 1}}).ok);
  pid_t pid = ScriptedPid();
  bridge_->Shutdown();
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(BridgeTest, PostedWorkDoesNothingOnceTheBridgeIsGone) {
  Make();
  Call("c", "m", {{"exit", 0}}, answers_.For("lost"));
  // The reader has posted its failure work; drop the bridge before that work runs.
  ASSERT_TRUE(loop_.WaitForWork());
  bridge_.reset();
  size_t after_destruction = answers_.got.size();
  loop_.RunPending();
  EXPECT_EQ(answers_.got.size(), after_destruction);
}

struct StartCase {
  std::string name;
  std::string broker;
};

class StartFailureTest : public BridgeTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFailureTest, HostMethodsStillWork) {
  std::string code = std::string(kActivationCodePrefix) + std::string(43, 'Q');
  std::string broker = GetParam().broker;
  if (broker == "<not executable>") {
    broker = dir_ / "broker";
    std::ofstream(broker) << "#!/bin/sh\n";
    ::chmod(broker.c_str(), 0644);
  }
  Make(broker, code);
  EXPECT_TRUE(bridge_->failed());
  EXPECT_EQ(bridge_->broker_pid(), -1);

  Call("lumitrove/vpn", "status", nullptr, answers_.For("relayed"));
  Call("lumitrove/links", "consumeInitial", nullptr, answers_.For("launch"));
  Call("lumitrove/links", "consumeInitial", nullptr, answers_.For("again"));
  Call("lumitrove/links", "openAccount", nullptr, answers_.For("account"));
  account_opens_ = false;
  Call("lumitrove/links", "openAccount", nullptr, answers_.For("no browser"));
  Call("lumitrove/links", "other", nullptr, answers_.For("other links method"));
  ASSERT_EQ(answers_.got.size(), 6u) << "every answer comes before Call returns";
  EXPECT_EQ(answers_.Of("relayed")->code, "native_host_unavailable");
  EXPECT_EQ(answers_.Of("launch")->result, ui::Value(code));
  EXPECT_TRUE(answers_.Of("again")->ok);
  EXPECT_TRUE(answers_.Of("again")->result.is_null());
  EXPECT_TRUE(answers_.Of("account")->ok);
  EXPECT_EQ(answers_.Of("no browser")->code, "account_open_failed");
  EXPECT_EQ(answers_.Of("no browser")->message, "Не удалось открыть личный кабинет.");
  EXPECT_EQ(answers_.Of("other links method")->code, "native_host_unavailable");
}

INSTANTIATE_TEST_SUITE_P(Brokers, StartFailureTest,
                         ::testing::Values(StartCase{"NoPath", ""},
                                           StartCase{"Missing", "/nonexistent/lumitrove-broker"},
                                           StartCase{"Directory", "/tmp"},
                                           StartCase{"NotExecutable", "<not executable>"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BridgeTest, OnePickerAtATime) {
  Make("");
  Call("lumitrove/files", "pickConfig", nullptr, answers_.For("first"));
  Call("lumitrove/files", "pickConfig", nullptr, answers_.For("second"));
  ASSERT_EQ(picker_replies_.size(), 1u);
  ASSERT_NE(answers_.Of("second"), nullptr);
  EXPECT_EQ(answers_.Of("second")->code, "file_picker_busy");
  EXPECT_EQ(answers_.Of("second")->message, "Выбор файла уже открыт.");
  picker_replies_[0](BridgeReply::Success(nullptr));
  EXPECT_TRUE(answers_.Of("first")->ok);
  Call("lumitrove/files", "pickConfig", nullptr, answers_.For("third"));
  EXPECT_EQ(picker_replies_.size(), 2u);
  EXPECT_EQ(answers_.Of("third"), nullptr);
  picker_replies_[1](BridgeReply::Failure("file_too_large", "x"));
  // Another method of the files channel goes to the broker.
  Call("lumitrove/files", "other", nullptr, answers_.For("other"));
  EXPECT_EQ(answers_.Of("other")->code, "native_host_unavailable");
}

std::string CodeOf(char c) { return std::string(kActivationCodePrefix) + std::string(43, c); }

TEST_F(BridgeTest, ActivationCodesWaitForTheApplication) {
  Make("");
  std::vector<std::string> delivered;
  for (char c : std::string("ABCDEFGHIJ")) bridge_->AddActivation(CodeOf(c));
  bridge_->AddActivation("not a code");
  bridge_->SetActivationSink([&](const std::string& code) { delivered.push_back(code); });
  loop_.RunPending();
  std::vector<std::string> newest;
  for (char c : std::string("CDEFGHIJ")) newest.push_back(CodeOf(c));
  EXPECT_EQ(delivered, newest);

  delivered.clear();
  bridge_->AddActivation(CodeOf('K'));
  loop_.RunPending();
  EXPECT_EQ(delivered, std::vector<std::string>{CodeOf('K')});

  // Queued for a sink that is gone by the time the delivery runs: dropped.
  delivered.clear();
  bridge_->AddActivation(CodeOf('L'));
  bridge_->SetActivationSink(nullptr);
  loop_.RunPending();
  EXPECT_TRUE(delivered.empty());

  for (char c : std::string("AABA")) bridge_->AddActivation(CodeOf(c));
  bridge_->SetActivationSink([&](const std::string& code) { delivered.push_back(code); });
  loop_.RunPending();
  EXPECT_EQ(delivered, (std::vector<std::string>{CodeOf('A'), CodeOf('B'), CodeOf('A')}));
}

TEST_F(BridgeTest, ActivationCodesAreIgnoredOnceTheLinkFailed) {
  Make();
  std::vector<std::string> delivered;
  bridge_->SetActivationSink([&](const std::string& code) { delivered.push_back(code); });
  Call("c", "m", {{"exit", 0}}, answers_.For("exit"));
  ASSERT_TRUE(loop_.RunUntil([&] { return !answers_.got.empty(); }));
  bridge_->AddActivation(CodeOf('Z'));
  loop_.RunPending();
  EXPECT_TRUE(delivered.empty());
}

// The real broker program, in a home of its own.
TEST_F(BridgeTest, RealBrokerAnswersRelayedCalls) {
  ::setenv("HOME", dir_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  // No secret service is asked for anything these calls need.
  ::setenv("PATH", "/usr/bin:/bin", 1);
  Make(LUMITROVE_BROKER_BINARY);
  ASSERT_FALSE(bridge_->failed());

  BridgeReply r = Ask("lumitrove/vpn", "configFingerprint", "abc");
  ASSERT_TRUE(r.ok) << r.code << " " << r.message;
  EXPECT_EQ(r.result,
            ui::Value("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

  r = Ask("lumitrove/vpn", "configFingerprint", 5);
  EXPECT_EQ(r.code, "invalid_request");
  EXPECT_EQ(r.message, "Недопустимый текст запроса");

  r = Ask("lumitrove/routing", "anything", nullptr);
  EXPECT_EQ(r.code, "unsupported");
  EXPECT_EQ(r.message, "Исключения приложений недоступны в версии Linux");

  // Methods of the host's own channels that the host does not answer reach the broker.
  r = Ask("lumitrove/links", "somethingElse", nullptr);
  EXPECT_EQ(r.code, "unsupported");
  EXPECT_EQ(r.message, "Действие недоступно в этой версии приложения");

  pid_t pid = bridge_->broker_pid();
  bridge_->Shutdown();
  EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace lumitrove::desktop
