// Method and event channels between an application side and a host side, through the real C
// boundary and codec, with every queued delivery run by hand.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/engine/event_channel.h"
#include "ui/engine/method_channel.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::ui {
namespace {

using testing::ManualLoop;
using testing::MessengerPair;
using testing::ScriptedChannel;

// Both sides come from one pair that posts to a loop turned by hand, so a test can look at the
// state between a send and its delivery.
class ChannelsTest : public ::testing::Test {
 protected:
  // Channels cancel their streams as they go; those messages still owe their answers.
  ~ChannelsTest() override { loop_.RunAll(); }

  // Declared before the pair and so destroyed after it: the pair posts its work here, and it may
  // still do so while it is being torn down.
  ManualLoop loop_;
  // Held by pointer so that a test can destroy both sides half-way and go on running the loop.
  std::unique_ptr<MessengerPair> pair_ = std::make_unique<MessengerPair>(loop_.Poster());

  // Invokes `method` from the application and runs the loop until nothing is queued.
  std::optional<MethodResult> Invoke(const std::string& channel, const std::string& method,
                                     Value args = {}) {
    // The callback writes here through a reference, so the loop has to run before this function
    // returns. It stays empty when the answer is still owed once the queue is dry.
    std::optional<MethodResult> got;
    // The channel is a temporary that is gone before the loop runs, so the answer has to find its
    // callback without it.
    MethodChannel(pair_->app(), channel)
        .InvokeMethod(method, std::move(args), [&got](MethodResult r) { got = std::move(r); });
    loop_.RunAll();
    return got;
  }
};

// One way for the host to treat a call, with the outcome the caller must then see.
struct AnswerCase {
  std::string name;
  std::function<void(MethodResponder&)> answer;  // empty: no handler at all
  MethodResult::Kind kind;
};

class MethodAnswerTest : public ChannelsTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MethodAnswerTest, ReachesTheCallerOnce) {
  std::optional<MethodChannel> host;
  // With an empty `answer` the host channel is never made, so nothing is set under the name and
  // the caller gets kNotImplemented, the same kind as when a handler drops its responder.
  if (GetParam().answer) {
    host.emplace(pair_->host(), "lumitrove/vpn");
    host->SetMethodCallHandler(
        [answer = GetParam().answer](const MethodCall& call, MethodResponder responder) {
          // Any other method name would let the responder go unanswered and give kNotImplemented,
          // so the success and error cases also prove that the name arrived intact.
          if (call.method == "status") answer(responder);
        });
  }
  // Counted apart from `got`, where a second answer would overwrite the first and go unnoticed.
  int answers = 0;
  std::optional<MethodResult> got;
  MethodChannel(pair_->app(), "lumitrove/vpn")
      .InvokeMethod("status", Value(ValueMap{{Value("a"), Value(1)}}), [&](MethodResult r) {
        ++answers;
        got = std::move(r);
      });
  loop_.RunAll();
  EXPECT_EQ(answers, 1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind(), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MethodAnswerTest,
    ::testing::Values(AnswerCase{"Success", [](MethodResponder& r) { r.Success(Value("ok")); },
                                 MethodResult::Kind::kSuccess},
                      AnswerCase{"Error", [](MethodResponder& r) { r.Error("busy", "Подождите"); },
                                 MethodResult::Kind::kError},
                      AnswerCase{"NotImplemented", [](MethodResponder& r) { r.NotImplemented(); },
                                 MethodResult::Kind::kNotImplemented},
                      AnswerCase{"NoHandler", nullptr, MethodResult::Kind::kNotImplemented},
                      AnswerCase{"DroppedUnanswered", [](MethodResponder&) {},
                                 MethodResult::Kind::kNotImplemented},
                      AnswerCase{"AnsweredTwiceFirstCounts",
                                 [](MethodResponder& r) {
                                   // The error comes first and takes the one answer owed. The
                                   // success after it does nothing, so the caller sees kError and
                                   // the test still counts 1 answer.
                                   r.Error("first", "первый");
                                   r.Success(Value(2));
                                 },
                                 MethodResult::Kind::kError}),
    [](const auto& info) { return info.param.name; });

// An integer map key, a list of doubles and non-ASCII text all go through the codec here.
// Comparing the whole MethodCall and the whole MethodError checks each field, the error's details
// included.
TEST_F(ChannelsTest, CarriesMethodArgumentsAndTheWholeError) {
  ScriptedChannel host(pair_->host(), "lumitrove/session");
  host.Fail("save", "storage_failed", "Слишком большой список профилей",
            Value(ValueList{Value(1)}));
  Value args(ValueMap{{Value(1), Value(std::vector<double>{0.5})}});
  auto got = Invoke("lumitrove/session", "save", args);
  // An assertion that stops the test, since the next line reads element 0.
  ASSERT_EQ(host.calls().size(), 1u);
  EXPECT_EQ(host.calls()[0], (MethodCall{"save", args}));
  ASSERT_TRUE(got && got->kind() == MethodResult::Kind::kError);
  EXPECT_EQ(got->error(), (MethodError{"storage_failed", "Слишком большой список профилей",
                                       Value(ValueList{Value(1)})}));
}

TEST_F(ChannelsTest, NothingRunsInsideTheCallThatCausedIt) {
  bool handled = false;
  bool answered = false;
  MethodChannel host(pair_->host(), "lumitrove/links");
  host.SetMethodCallHandler([&](const MethodCall&, MethodResponder responder) {
    handled = true;
    responder.Success(Value("code"));
    // Responding only queues the answer, so the flag must still be false on the line after the
    // call.
    EXPECT_FALSE(answered) << "the answer ran inside the handler's call";
  });
  MethodChannel(pair_->app(), "lumitrove/links")
      .InvokeMethod("consumeInitial", Value(), [&](MethodResult r) {
        answered = true;
        EXPECT_EQ(r.value(), Value("code"));
      });
  EXPECT_FALSE(handled) << "the handler ran inside the send";
  // One turn of the loop is one delivery. The first runs the handler, and its answer joins the
  // queue as a second item, so here `handled` is true while `answered` stays false until RunAll.
  EXPECT_TRUE(loop_.RunOne());
  EXPECT_TRUE(handled);
  EXPECT_FALSE(answered);
  loop_.RunAll();
  EXPECT_TRUE(answered);
}

TEST_F(ChannelsTest, DeliveriesKeepTheirOrder) {
  std::vector<int64_t> seen;
  MethodChannel host(pair_->host(), "c");
  host.SetMethodCallHandler([&](const MethodCall& call, MethodResponder responder) {
    seen.push_back(*call.arguments.AsInt());
    responder.Success();
  });
  MethodChannel app(pair_->app(), "c");
  // All five calls are queued before the loop turns once, so seeing 0 to 4 in sequence shows that
  // the queue keeps the order, not that each call waited for the one before.
  for (int i = 0; i < 5; ++i) app.InvokeMethod("m", Value(i));
  loop_.RunAll();
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

// The call starts at the host here, so it goes out through HostMessenger::Send and is answered
// through the C function `respond`. The added "!" shows that the method name reached the handler
// and that its result came back.
TEST_F(ChannelsTest, HostCallsTheApplication) {
  MethodChannel app(pair_->app(), "lumitrove/app");
  app.SetMethodCallHandler([](const MethodCall& call, MethodResponder responder) {
    responder.Success(Value(call.method + "!"));
  });
  std::optional<MethodResult> got;
  MethodChannel(pair_->host(), "lumitrove/app").InvokeMethod("ping", Value(), [&](MethodResult r) {
    got = std::move(r);
  });
  loop_.RunAll();
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), Value("ping!"));
}

TEST_F(ChannelsTest, AHandlerMayReplaceItselfWhileItRuns) {
  MethodChannel app(pair_->app(), "c");
  app.SetMethodCallHandler([&app](const MethodCall&, MethodResponder responder) {
    // Removes the handler that is running at this moment. The delivery holds its own shared
    // reference to the AppHandler, so the handler's data is not destroyed until the call has
    // returned.
    app.SetMethodCallHandler(nullptr);
    responder.Success(Value(1));
  });
  std::vector<MethodResult::Kind> kinds(2);
  MethodChannel host(pair_->host(), "c");
  // Both calls are queued while the handler is set, but it is looked up at delivery: call 0 finds
  // it and succeeds, and call 1 arrives after the removal and gets kNotImplemented.
  for (int i = 0; i < 2; ++i) {
    host.InvokeMethod("m", Value(), [&kinds, i](MethodResult r) { kinds[i] = r.kind(); });
  }
  loop_.RunAll();
  EXPECT_EQ(kinds, (std::vector<MethodResult::Kind>{MethodResult::Kind::kSuccess,
                                                    MethodResult::Kind::kNotImplemented}));
}

TEST_F(ChannelsTest, EventStreamFromListenToCancel) {
  EventChannel host(pair_->host(), "lumitrove/links/events");
  std::vector<Value> listens;
  std::vector<Value> cancels;
  host.SetStreamHandlers(
      [&](const Value& args) -> std::optional<MethodError> {
        listens.push_back(args);
        return std::nullopt;
      },
      [&](const Value& args) -> std::optional<MethodError> {
        cancels.push_back(args);
        return std::nullopt;
      });

  EventChannel app(pair_->app(), "lumitrove/links/events");
  std::vector<std::string> seen;
  std::optional<MethodResult> listen_answer;
  app.Listen(Value("from-app"),
             {.on_event = [&](const Value& v) { seen.push_back(*v.AsString()); },
              .on_error = [&](const MethodError& e) { seen.push_back("error:" + e.code); },
              .on_done = [&] { seen.push_back("done"); },
              .on_listen = [&](const MethodResult& r) { listen_answer = r; }});
  loop_.RunAll();
  // One entry exactly: the listen call reached the host once and carried the listener's arguments.
  ASSERT_EQ(listens, (std::vector<Value>{Value("from-app")}));
  ASSERT_TRUE(listen_answer && listen_answer->ok());

  // Two events, one error and the end of the stream travel as four messages on the same name, and
  // they must reach the three callbacks in the order they were sent.
  host.Send(Value("A"));
  host.SendError({"bad", "плохо", Value()});
  host.Send(Value("B"));
  host.SendEndOfStream();
  loop_.RunAll();
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "error:bad", "B", "done"}));

  // Queued while the listener is still set. Cancel removes the handler before the loop delivers
  // this event, so it finds none and `seen` stays at the 4 entries from above.
  host.Send(Value("queued before the cancel"));
  app.Cancel();
  loop_.RunAll();
  EXPECT_EQ(cancels.size(), 1u);
  EXPECT_EQ(seen.size(), 4u) << "an event reached a cancelled listener";
}

TEST_F(ChannelsTest, RefusedListenIsReported) {
  EventChannel host(pair_->host(), "e");
  host.SetStreamHandlers([](const Value&) { return MethodError{"no", "нет", Value()}; }, nullptr);
  // A refusal does not clear the channel's listening state, so `app` still sends a cancel from its
  // destructor. The fixture's last RunAll delivers it, after `host` has removed its handlers.
  EventChannel app(pair_->app(), "e");
  std::optional<MethodResult> answer;
  app.Listen(Value(), {.on_listen = [&](const MethodResult& r) { answer = r; }});
  loop_.RunAll();
  ASSERT_TRUE(answer && answer->kind() == MethodResult::Kind::kError);
  EXPECT_EQ(answer->error().code, "no");

  // No handler exists under this name, so the reply carries nullopt, which Listen reports as
  // kNotImplemented rather than as an error.
  EventChannel nobody(pair_->app(), "nobody");
  // Cleared so that the refusal above cannot pass for the answer to the second listen.
  answer.reset();
  nobody.Listen(Value(), {.on_listen = [&](const MethodResult& r) { answer = r; }});
  loop_.RunAll();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind(), MethodResult::Kind::kNotImplemented);
}

TEST_F(ChannelsTest, FirstFrameIsReportedOnceAndQueued) {
  int frames = 0;
  pair_->host().SetFirstFrameCallback([&] { ++frames; });
  const LumitroveAppHost& c = pair_->app_host();
  // The first report is noted at once, before its callback is delivered, so the second one queues
  // nothing even though the loop has not run between them.
  c.first_frame(c.messenger);
  c.first_frame(c.messenger);
  EXPECT_EQ(frames, 0);
  loop_.RunAll();
  EXPECT_EQ(frames, 1);
}

TEST_F(ChannelsTest, AfterTheHostIsGoneTheApplicationHearsNoHandler) {
  pair_->host().SetHandler("c",
                           [](Bytes, BinaryReply reply) { reply(EncodeSuccessEnvelope(Value())); });
  int frames = 0;
  pair_->host().SetFirstFrameCallback([&] { ++frames; });

  // The application keeps its side, as a loaded library does.
  const LumitroveAppHost& c = pair_->app_host();
  // Made here rather than taken from the pair, since it has to go on working after the pair is
  // reset. The struct it uses lives in the state that the host messenger keeps past its own end.
  AppMessenger app(c);
  MethodChannel app_channel(app, "c");
  std::optional<MethodResult> got;
  app_channel.InvokeMethod("m", Value(), [&](MethodResult r) { got = std::move(r); });
  // The call is already queued but not delivered. Destroying the host closes it, so the delivery
  // no longer finds the handler that would have answered with success.
  pair_.reset();
  c.first_frame(c.messenger);
  loop_.RunAll();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind(), MethodResult::Kind::kNotImplemented);
  EXPECT_EQ(frames, 0);
}

// What a host relies on when its view has gone before it released its channels: the messenger
// still takes the channels' goodbyes, nothing new reaches either side, and the answer owed to a
// call the application made before still arrives.
TEST_F(ChannelsTest, AClosedHostStillReleasesItsChannelsAndAnswersWhatItOwes) {
  // Held by pointer so that the channel can be released after Close, in the middle of the test.
  auto host_channel = std::make_unique<MethodChannel>(pair_->host(), "c");
  std::optional<MethodResponder> owed;
  // Keeping a copy of the responder leaves the call open. Without it the last copy would go when
  // the handler returns, and the call would be answered as not implemented.
  host_channel->SetMethodCallHandler([&](const MethodCall&, MethodResponder r) { owed = r; });
  int frames = 0;
  pair_->host().SetFirstFrameCallback([&] { ++frames; });

  MethodChannel app_channel(pair_->app(), "c");
  std::optional<MethodResult> before, after;
  app_channel.InvokeMethod("m", Value(), [&](MethodResult r) { before = std::move(r); });
  loop_.RunAll();
  ASSERT_TRUE(owed.has_value());

  pair_->host().Close();
  // A closed messenger accepts this call but stores nothing. Had the handler been kept, `after`
  // below would be a success.
  host_channel->SetMethodCallHandler([](const MethodCall&, MethodResponder r) { r.Success(); });
  host_channel.reset();
  app_channel.InvokeMethod("m", Value(), [&](MethodResult r) { after = std::move(r); });
  const LumitroveAppHost& c = pair_->app_host();
  c.first_frame(c.messenger);
  // Given after Close, yet it still arrives: the reply posts straight to the queue and does not
  // ask whether the messenger is closed.
  owed->Success(Value("late"));
  loop_.RunAll();

  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->value(), Value("late"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->kind(), MethodResult::Kind::kNotImplemented);
  EXPECT_EQ(frames, 0);
}

// The pair is made without a hand-turned loop here, so its deliveries wait for the GLib main loop
// to run.
TEST(MainLoopTest, PairOnTheGlibLoop) {
  MessengerPair pair;
  ScriptedChannel host(pair.host(), "lumitrove/device");
  host.Reply("id", Value("device-1"));
  std::optional<MethodResult> got;
  MethodChannel(pair.app(), "lumitrove/device").InvokeMethod("id", Value(), [&](MethodResult r) {
    got = std::move(r);
  });
  EXPECT_FALSE(got.has_value());
  // The call needs two deliveries, one to the handler and one back with the answer, so the loop is
  // run until the result is there and not for a fixed number of turns.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got->value(), Value("device-1"));
}

}  // namespace
}  // namespace lumitrove::ui
