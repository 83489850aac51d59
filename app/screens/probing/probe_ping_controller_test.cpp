/*
 * Runs the ping controller against a scripted worker at the other end of a channel pair, under
 * virtual time. Each test starts ProbeLocations, lets the queued messages run, and reads the
 * outcome together with the calls the worker end recorded. A reply must come through unchanged,
 * and each kind of failure must lead to one cancel and an empty result.
 */
#include "app/screens/probing/probe_ping_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/screens/testing/locations.h"
#include "rpc/wire_names.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

class NativePingControllerTest : public ui::testing::VirtualTimeTest {
 protected:
  PingBatchRequest Batch() const {
    return PingBatchRequest{
        "req-7", {"net-1", NetworkTransportKind::kWifi}, {}, {testing::Location("a")}};
  }

  // The order of these members matters: the channel is built on the pair, and the controller keeps
  // a reference to the channel. They are destroyed in reverse, so the controller goes first.
  ui::testing::MessengerPair pair_{ui::testing::PostTo(scheduler_)};
  ui::MethodChannel channel_{pair_.app(), rpc::kPingChannel};
  NativePingController ping_{channel_};
};

TEST_F(NativePingControllerTest, AnswersTheWorkersReply) {
  ui::testing::ScriptedChannel host(pair_.host(), rpc::kPingChannel);
  const ui::Value reply = ui::ValueMap{{"requestId", "req-7"}, {"method", "icmp"}};
  host.Reply("probeLocations", reply);
  auto result = ping_.ProbeLocations(Batch());
  scheduler_.RunQueued();
  EXPECT_EQ(ui::testing::OutcomeOf(result), reply);
  ASSERT_EQ(host.calls().size(), 1u);
  EXPECT_EQ(host.calls()[0].arguments, Batch().ToNative());
}

TEST_F(NativePingControllerTest, AFailedBatchIsCancelledAndYieldsNothing) {
  // Responders stored here stay unanswered, so that the controller's own time limits have to end
  // the wait.
  std::vector<ui::MethodResponder> held;
  struct Case {
    const char* name;
    std::function<void(ui::testing::ScriptedChannel&)> script;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"channel error",
       [](ui::testing::ScriptedChannel& host) {
         host.Fail("probeLocations", "network_changed", "Сеть изменилась");
       },
       0ms},
      {"no handler", [](ui::testing::ScriptedChannel&) {}, 0ms},
      {"no answer in time",
       [&held](ui::testing::ScriptedChannel& host) {
         host.On("probeLocations",
                 [&held](const ui::Value&, ui::MethodResponder r) { held.push_back(r); });
       },
       8000ms},
  };
  for (const Case& c : cases) {
    ui::testing::ScriptedChannel host(pair_.host(), rpc::kPingChannel);
    c.script(host);
    // The worker never answers the cancel: it is not waited on for more than 300 ms.
    host.On("cancel", [&held](const ui::Value&, ui::MethodResponder r) { held.push_back(r); });
    auto result = ping_.ProbeLocations(Batch());
    scheduler_.RunQueued();
    // Only the unanswered case needs this: 8000 ms is exactly the controller's limit. The other
    // two have failed by now.
    scheduler_.Advance(c.wait);
    // The first call is probeLocations, the second the cancel that follows its failure.
    ASSERT_EQ(host.calls().size(), 2u) << c.name;
    EXPECT_EQ(host.calls()[1].method, "cancel") << c.name;
    EXPECT_EQ(host.calls()[1].arguments, (ui::Value(ui::ValueMap{{"requestId", "req-7"}})))
        << c.name;
    scheduler_.Advance(300ms);
    EXPECT_EQ(ui::testing::OutcomeOf(result), std::nullopt) << c.name;
    // Late answers are delivered (and dropped) before the channel goes.
    held.clear();
    scheduler_.RunQueued();
  }
}

}  // namespace
}  // namespace lumitrove::app
