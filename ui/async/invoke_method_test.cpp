/*
 * Checks which value or error a method call's future ends with, for calls sent from the
 * application's channel to the host's over a messenger pair. Deliveries are posted to the virtual
 * scheduler, so nothing arrives until a test runs the queued tasks or advances the time. One
 * parameterised test sets up a different host side per case; two single tests cover an answer that
 * comes after the time-out and a channel destroyed while its call is open.
 */
#include "ui/async/invoke_method.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "ui/async/errors.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/async/timeout.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;
using testing::OutcomeOf;
using testing::VirtualTimeTest;

constexpr char kChannel[] = "lumitrove/vpn";

// The gateways' view of an outcome: "value", or the kind of error with its code and message.
std::string Describe(const Future<Value>& future, Value* value_or_details) {
  // Handlers are tried in order, so AppError stands last and cannot take an error that an earlier
  // clause names.
  try {
    *value_or_details = OutcomeOf(future);
    return "value";
  } catch (const PlatformError& e) {
    *value_or_details = e.details();
    return "platform error " + e.code() + ": " + e.message();
  } catch (const MissingPluginError& e) {
    return "missing plugin " + e.code() + ": " + e.message();
  } catch (const AppError& e) {
    return "app error " + e.code();
  }
}

class InvokeMethodTest : public VirtualTimeTest {
 protected:
  testing::MessengerPair pair_{testing::PostTo(scheduler_)};
  MethodChannel host_{pair_.host(), kChannel};
  MethodChannel app_{pair_.app(), kChannel};
};

struct AnswerCase {
  const char* name;
  // Sets up the host's side of kChannel.
  std::function<void(MethodChannel& host, BinaryMessenger& host_messenger)> answer;
  std::string outcome;
  Value value_or_details;

  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class InvokeMethodAnswerTest : public InvokeMethodTest,
                               public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(InvokeMethodAnswerTest, EveryKindOfAnswerBecomesAValueOrItsOwnError) {
  const AnswerCase& c = GetParam();
  c.answer(host_, pair_.host());
  Future<Value> call = InvokeMethod(app_, "connect", Value(ValueMap{{"profileId", "p1"}}));
  EXPECT_FALSE(call.is_completed());

  scheduler_.RunQueued();
  ASSERT_TRUE(call.is_completed());
  Value value_or_details;
  EXPECT_EQ(Describe(call, &value_or_details), c.outcome);
  EXPECT_EQ(value_or_details, c.value_or_details);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InvokeMethodAnswerTest,
    ::testing::Values(
        AnswerCase{"Success",
                   [](MethodChannel& host, BinaryMessenger&) {
                     host.SetMethodCallHandler([](const MethodCall& call, MethodResponder r) {
                       // Echoes the method and its arguments, so one comparison shows that both
                       // reached the host unchanged.
                       r.Success(Value(ValueList{call.method, call.arguments}));
                     });
                   },
                   "value", Value(ValueList{"connect", ValueMap{{"profileId", "p1"}}})},
        AnswerCase{"ChannelError",
                   [](MethodChannel& host, BinaryMessenger&) {
                     host.SetMethodCallHandler([](const MethodCall&, MethodResponder r) {
                       r.Error("invalid_profile", "Профиль не прошёл проверку", Value("line 3"));
                     });
                   },
                   "platform error invalid_profile: Профиль не прошёл проверку", Value("line 3")},
        AnswerCase{"NoHandler", [](MethodChannel&, BinaryMessenger&) {},
                   "missing plugin not_implemented: no handler for connect on lumitrove/vpn",
                   Value()},
        AnswerCase{"HandlerDropsTheCall",
                   [](MethodChannel& host, BinaryMessenger&) {
                     // The responder is destroyed unanswered as the handler returns, and the
                     // caller must see the same error as with no handler at all.
                     host.SetMethodCallHandler([](const MethodCall&, MethodResponder) {});
                   },
                   "missing plugin not_implemented: no handler for connect on lumitrove/vpn",
                   Value()},
        AnswerCase{"UndecodableAnswer",
                   [](MethodChannel&, BinaryMessenger& host_messenger) {
                     // Answers on the messenger itself, past the host's channel, so the bytes
                     // reach the caller without being encoded as a method result.
                     host_messenger.SetHandler(kChannel, [](Bytes, BinaryReply reply) {
                       reply(Bytes{0xff, 0x00});
                     });
                   },
                   "app error malformed_answer", Value()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InvokeMethodTest, AnswerAfterTheTimeOutIsDropped) {
  std::optional<MethodResponder> pending;
  // Moving the responder out keeps the call open after the handler returns; dropping it would end
  // the call as in HandlerDropsTheCall.
  host_.SetMethodCallHandler(
      [&](const MethodCall&, MethodResponder responder) { pending = std::move(responder); });
  Future<Value> call = Timeout(InvokeMethod(app_, "physicalNetworkContext", Value()), 3s);

  // 2999 ms leaves the call open just short of its 3 s limit; the next 1 ms reaches 3000 ms and
  // ends it.
  scheduler_.Advance(2999ms);
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(call.is_completed());
  scheduler_.Advance(1ms);
  EXPECT_THROW(OutcomeOf(call), TimeoutError);

  // The outcome is read again after the late answer is delivered, since a completed future must
  // keep its first result.
  pending->Success(Value("late"));
  scheduler_.RunQueued();
  EXPECT_THROW(OutcomeOf(call), TimeoutError);
}

TEST_F(InvokeMethodTest, ChannelMayGoBeforeTheAnswer) {
  std::optional<MethodChannel> short_lived(std::in_place, pair_.app(), "lumitrove/files");
  Future<Value> call = InvokeMethod(*short_lived, "pickConfig", Value());
  // Destroyed while the question is still queued. The host has no handler for this channel's name,
  // so the expected error is itself the answer, delivered without the channel.
  short_lived.reset();

  scheduler_.RunQueued();
  EXPECT_THROW(OutcomeOf(call), MissingPluginError);
}

}  // namespace
}  // namespace lumitrove::ui
