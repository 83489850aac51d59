/*
 * Drives the client through its native transport against a scripted channel, so both the request
 * that leaves and the handling of the answer are covered. Replies are either fixed in advance or
 * held and answered later by index. Time moves only through Advance, which lets the retry delays
 * and the timeout be checked to the millisecond. Failures are compared as "code status" strings
 * made by ServiceErrorOf, and several tests count the channel's calls to prove that nothing was
 * sent.
 */
#include "app/core/subscription/awg2_api_client.h"

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"
#include "app/core/service_settings.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/core/subscription/awg2_direct_transport.h"
#include "app/core/testing/scripted_native_side.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using testing::HeldCalls;
using ui::Value;
using ui::ValueMap;

// After the prefix come 43 characters that include "_" and "-", so the accepted alphabet is
// exercised as well as the length.
const std::string kCode =
    std::string(kActivationCodePrefix) + "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234";
const std::string kToken =
    std::string(kDeviceTokenPrefix) + "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
const std::string kBase = "https://" + std::string(kServiceHost) + "/api/awg2/";

Value HttpReply(int status, std::string body) {
  return ValueMap{{"statusCode", status}, {"body", std::move(body)}};
}

std::string ActivationReply() {
  return R"({"success": true, "device_token": ")" + kToken +
         R"(", "device": {"id": "dev", "subscription_id": "sub"}})";
}

// The service error a failed future holds, as "code status".
template <typename T>
std::string ServiceErrorOf(const ui::Future<T>& future) {
  // The held error is rethrown so that its type can be told. The "other: " prefix marks an
  // application error that is not a service error, and "(none)" a future without an error.
  try {
    if (auto error = ui::testing::ErrorOf(future)) std::rethrow_exception(error);
  } catch (const Awg2ApiException& e) {
    return e.error() + " " + std::to_string(e.StatusCode());
  } catch (const ui::AppError& e) {
    return "other: " + e.message();
  }
  return "(none)";
}

// Holds a client wired to the scripted channel, together with the retry counter and the
// continuation flag that the activation callbacks use. The callbacks capture the fixture, so a
// test can flip keep_going_ while an activation is in flight.
class Awg2ApiClientTest : public testing::ScriptedNativeSideTest {
 protected:
  ui::testing::ScriptedChannel& http() { return Native(rpc::kServiceHttpChannel); }
  const Value& LastRequest() { return CallsOn(rpc::kServiceHttpChannel).back().arguments; }

  Awg2ActivationRequest Activation(std::string code = kCode) {
    // Version and device name are padded on purpose: the body that is sent must hold them trimmed.
    return {.app_version = " 1.1.54 ",
            .code = std::move(code),
            .device_name = " Linux · host ",
            .installation_id = "0123456789abcdef",
            .retry_notice = [this] { ++retry_notices_; },
            .should_continue = [this] { return keep_going_; }};
  }

  Awg2ApiClient client_{std::make_shared<NativeAwg2HttpTransport>(messenger()), kBase};
  int retry_notices_ = 0;
  bool keep_going_ = true;
};

TEST_F(Awg2ApiClientTest, ActivationSendsItsBodyAndReadsTheSession) {
  http().Reply("request", HttpReply(200, ActivationReply()));
  const Awg2ActivationResult result = Resolve(client_.Activate(Activation()));
  EXPECT_EQ(result.session.device_token, kToken);
  EXPECT_EQ(result.session.subscription_id, "sub");

  const Value& request = LastRequest();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *request.AsMap()) keys.push_back(*k.AsString());
  // Compares the complete key list in order, so an unexpected extra member fails too; without a
  // token there must be no "bearer" key.
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "url", "body", "readTimeoutMs"}));
  EXPECT_EQ(*request.Find("method"), Value("POST"));
  EXPECT_EQ(*request.Find("url"), Value(kBase + "activate"));
  EXPECT_EQ(*request.Find("readTimeoutMs"), Value(20000));
  // Compared as text and not as parsed JSON, which pins the member order and the compact form as
  // well.
  EXPECT_EQ(*request.Find("body")->AsString(),
            R"({"code":")" + kCode +
                R"(","installation_id":"0123456789abcdef","device_name":"Linux · host",)"
                R"("app_version":"1.1.54","platform":"linux"})");
}

TEST_F(Awg2ApiClientTest, DeviceNameAndVersionAreCutInCodePoints) {
  http().Reply("request", HttpReply(200, ActivationReply()));
  Awg2ActivationRequest request = Activation();
  // The emoji is one code point but four bytes, so 119 letters plus the emoji fill the limit of
  // 120 exactly and only "tail" goes. A cut at 120 bytes would split the emoji.
  request.device_name = std::string(119, 'n') + "\xF0\x9F\x98\x80" + "tail";
  request.app_version = std::string(70, '9');
  Resolve(client_.Activate(request));
  const Json body = Json::parse(*LastRequest().Find("body")->AsString());
  EXPECT_EQ(body["device_name"], std::string(119, 'n') + "\xF0\x9F\x98\x80");
  EXPECT_EQ(body["app_version"], std::string(64, '9'));

  // Plain letters past the limit: 130 become 120.
  request.device_name = std::string(130, 'n');
  Resolve(client_.Activate(request));
  EXPECT_EQ(Json::parse(*LastRequest().Find("body")->AsString())["device_name"],
            std::string(120, 'n'));
}

TEST_F(Awg2ApiClientTest, MalformedCodeFailsWithoutARequest) {
  // In turn: cut short, cut short and then given a "+" from outside the alphabet, and one
  // character too long.
  for (const std::string& code : {kCode.substr(0, 48), kCode.substr(0, 48) + "+", kCode + "A"}) {
    auto activation = client_.Activate(Activation(code));
    Settle();
    EXPECT_EQ(ServiceErrorOf(activation), "activation_not_found 404");
  }
  EXPECT_TRUE(CallsOn(rpc::kServiceHttpChannel).empty());
}

TEST_F(Awg2ApiClientTest, TransientFailuresAreRetriedTwiceOneAndTwoSecondsApart) {
  HeldCalls held;
  // Held calls stay unanswered until the test answers them, so each attempt can be seen before the
  // next one starts.
  http().On("request", held.script());
  auto activation = client_.Activate(Activation());
  Settle();
  held.Succeed(0, HttpReply(503, "{}"));
  Settle();
  // The notice comes before the delay, when the second request has not been sent yet.
  EXPECT_EQ(retry_notices_, 1);
  // 999 ms and then 1 ms more pin the first delay to exactly one second; the same steps below pin
  // the second to two.
  Advance(999ms);
  EXPECT_EQ(held.size(), 1u);
  Advance(1ms);
  ASSERT_EQ(held.size(), 2u);
  held.Succeed(1, HttpReply(503, "{}"));
  Settle();
  Advance(1999ms);
  EXPECT_EQ(held.size(), 2u);
  Advance(1ms);
  ASSERT_EQ(held.size(), 3u);
  held.Succeed(2, HttpReply(200, ActivationReply()));
  EXPECT_EQ(Resolve(activation).session.device_id, "dev");
  EXPECT_EQ(retry_notices_, 2);

  // A third transient failure is let through; a first permanent one at once.
  http().Reply("request", HttpReply(503, "{}"));
  activation = client_.Activate(Activation());
  // Covers both delays, 1 s and 2 s, in one step.
  Advance(3s);
  EXPECT_EQ(ServiceErrorOf(activation), "request_failed 503");
  // Calls add up over the whole test: three from the first activation and three from this one.
  EXPECT_EQ(CallsOn(rpc::kServiceHttpChannel).size(), 6u);
  http().Reply("request", HttpReply(400, R"({"error": "activation_used"})"));
  activation = client_.Activate(Activation());
  Settle();
  EXPECT_EQ(ServiceErrorOf(activation), "activation_used 400");
  // One more call only, so the 400 was not repeated.
  EXPECT_EQ(CallsOn(rpc::kServiceHttpChannel).size(), 7u);
}

TEST_F(Awg2ApiClientTest, ContinuationTestStopsBeforeAnAttemptOrARetry) {
  // Stopped before the first attempt, hence no call on the channel.
  keep_going_ = false;
  auto activation = client_.Activate(Activation());
  Settle();
  EXPECT_EQ(ServiceErrorOf(activation), "request_cancelled 0");
  EXPECT_TRUE(CallsOn(rpc::kServiceHttpChannel).empty());

  keep_going_ = true;
  HeldCalls held;
  http().On("request", held.script());
  activation = client_.Activate(Activation());
  Settle();
  // Turned off while the first attempt is in flight, so the check after its failure must stop the
  // activation.
  keep_going_ = false;
  held.Succeed(0, HttpReply(502, "<html>"));
  Settle();
  // The 502 has to count as transient even with an unreadable body; a permanent failure would
  // surface with its own code here.
  EXPECT_EQ(ServiceErrorOf(activation), "request_cancelled 0");
  // Cancellation is tested before the notice, so the user hears of no retry that will not happen.
  EXPECT_EQ(retry_notices_, 0);
}

// One HTTP answer and the outcome expected of it; the name doubles as the test's name, so it may
// hold only letters, digits and underscores.
struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  std::string error;  // "code status", or "" for a reply that is taken
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ServiceReply : public Awg2ApiClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ServiceReply, IsTakenOrBecomesItsServiceError) {
  http().Reply("request", HttpReply(GetParam().status, GetParam().body));
  auto reply = client_.Request("GET", "manifest", {.bearer = kToken});
  Settle();
  EXPECT_EQ(ServiceErrorOf(reply), GetParam().error.empty() ? "(none)" : GetParam().error);
}

// The cases pair statuses with bodies so that each rejection of a reply shows its own code and
// status. The oversized body is 2 × 1,048,576 + 1 spaces: without a size check it would count as
// blank and give `request_failed` instead.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServiceReply,
    ::testing::Values(
        ReplyCase{"Success", 200, R"({"success": true})", ""},
        ReplyCase{"SuccessNotExactlyTrue", 200, R"({"success": "true"})", "request_failed 0"},
        ReplyCase{"ArrayBody", 200, "[]", "request_failed 0"},
        ReplyCase{"RefusalWithCode", 200, R"({"success": false, "error": "unauthorized"})",
                  "unauthorized 0"},
        ReplyCase{"StatusWithCode", 401, R"({"error": "unauthorized"})", "unauthorized 401"},
        ReplyCase{"HtmlFromAProxy", 502, "<html>bad gateway</html>", "invalid_server_response 502"},
        ReplyCase{"BrokenJsonWithSuccessStatus", 200, "{", "invalid_server_response 0"},
        ReplyCase{"RedirectNotFollowed", 302, "", "request_failed 302"},
        ReplyCase{"TooManyRequests", 429, R"({"error": 17})", "17 429"},
        ReplyCase{"BodyOverTwoMebibytes", 200, std::string(2'097'153, ' '),
                  "response_too_large 0"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Awg2ApiClientTest, NativeSideFailuresAndMalformedAnswers) {
  struct Case {
    const char* code;
    std::string error;
  };
  // The first six codes must reach the caller unchanged; the last two become
  // `network_unavailable`.
  for (const Case& c :
       {Case{"helper_access_denied", "helper_access_denied 0"},
        Case{"helper_unavailable", "helper_unavailable 0"},
        Case{"access_denied", "access_denied 0"}, Case{"not_authorized", "not_authorized 0"},
        Case{"response_too_large", "response_too_large 0"},
        Case{"network_timeout", "network_timeout 0"},
        Case{"invalid_request", "network_unavailable 0"},
        Case{"native_host_timeout", "network_unavailable 0"}}) {
    http().Fail("request", c.code, "Сообщение службы");
    auto reply = client_.Request("GET", "manifest");
    Settle();
    EXPECT_EQ(ServiceErrorOf(reply), c.error) << c.code;
  }
  // No map at all, statuses just outside 100 to 599, a status given as text and a missing body:
  // each must give the same error, with none of the odd statuses passed on.
  for (const Value& answer : {Value(), HttpReply(99, "{}"), HttpReply(600, "{}"),
                              Value(ValueMap{{"statusCode", "200"}, {"body", "{}"}}),
                              Value(ValueMap{{"statusCode", 200}})}) {
    http().Reply("request", answer);
    auto reply = client_.Request("GET", "manifest");
    Settle();
    EXPECT_EQ(ServiceErrorOf(reply), "invalid_server_response 0");
  }
  // A channel without an implementation of the method counts as an unreachable network, not as a
  // malformed answer.
  http().On("request", [](const Value&, ui::MethodResponder r) { r.NotImplemented(); });
  auto reply = client_.Request("GET", "manifest");
  Settle();
  EXPECT_EQ(ServiceErrorOf(reply), "network_unavailable 0");
}

TEST_F(Awg2ApiClientTest, SlowAnswerTimesOutAfterTheResponseTimeOutAndFifteenSeconds) {
  HeldCalls held;
  http().On("request", held.script());
  auto manifest = client_.Manifest(kToken);
  Settle();
  // The manifest asks for 10 s in place of the default 20 s.
  EXPECT_EQ(*held.arguments(0).Find("readTimeoutMs"), Value(10000));
  EXPECT_EQ(*held.arguments(0).Find("bearer"), Value(kToken));
  // A request without a body leaves the key out and does not send a null.
  EXPECT_FALSE(held.arguments(0).Find("body"));
  // The outer limit is 10 s + 15 s = 25 s, so the call is still open at 24,999 ms and fails 1 ms
  // later.
  Advance(24999ms);
  EXPECT_FALSE(manifest.is_completed());
  Advance(1ms);
  Settle();
  EXPECT_EQ(ServiceErrorOf(manifest), "network_timeout 0");
  // Answers the call only after the timeout, when the manifest has already failed.
  held.Succeed(0, HttpReply(200, "{}"));
}

TEST_F(Awg2ApiClientTest, ManifestIsReadAndAMalformedOneFailsAsAWhole) {
  http().Reply("request", HttpReply(200, R"({"success": true, "subscription": {"status": "active"},
      "profiles": [{"id": "s1", "config": "[Interface]"}], "catalog_count": 3})"));
  const Awg2Manifest manifest = Resolve(client_.Manifest(kToken));
  EXPECT_EQ(manifest.profiles.size(), 1u);
  // Expected to match the one profile sent, not the catalog_count of 3.
  EXPECT_EQ(manifest.ready_count, 1);

  // The first profile is good, but the empty id of the second must fail the whole manifest and not
  // just drop that entry.
  http().Reply("request", HttpReply(200, R"({"success": true, "subscription": {"status": "active"},
      "profiles": [{"id": "s1", "config": "[Interface]"}, {"id": "", "config": "x"}]})"));
  auto broken = client_.Manifest(kToken);
  Settle();
  // "other: " shows that the record's own error arrives, not a service error.
  EXPECT_EQ(ServiceErrorOf(broken), "other: Некорректная конфигурация сервера");
}

TEST_F(Awg2ApiClientTest, AddressOffTheServiceHostIsRefusedBeforeAnyRequest) {
  // Here the base address itself lies on another host, so even a relative path has to be refused.
  Awg2ApiClient elsewhere(std::make_shared<NativeAwg2HttpTransport>(messenger()),
                          "https://elsewhere.example/api/awg2/");
  auto reply = elsewhere.Request("GET", "manifest");
  Settle();
  EXPECT_EQ(ServiceErrorOf(reply), "invalid_api_endpoint 0");
  // An absolute path overrides the client's base. The host is right this time, and plain HTTP
  // alone is the reason for the refusal.
  auto plain = client_.Request("GET", "http://" + std::string(kServiceHost) + "/api/awg2/x");
  Settle();
  EXPECT_EQ(ServiceErrorOf(plain), "invalid_api_endpoint 0");
  EXPECT_TRUE(CallsOn(rpc::kServiceHttpChannel).empty());
}

TEST_F(Awg2ApiClientTest, TestModeVariableAloneChoosesTheDirectTransport) {
  // The environment belongs to the whole process, so the variable is cleared before the first
  // check and again at the end, to keep it from changing the transport in later tests.
  unsetenv(kUiTestModeVariable);
  EXPECT_TRUE(dynamic_cast<NativeAwg2HttpTransport*>(DefaultAwg2HttpTransport(messenger()).get()));
  setenv(kUiTestModeVariable, "1", 1);
  EXPECT_TRUE(dynamic_cast<DirectAwg2HttpTransport*>(DefaultAwg2HttpTransport(messenger()).get()));
  unsetenv(kUiTestModeVariable);
}

}  // namespace
}  // namespace lumitrove::app
