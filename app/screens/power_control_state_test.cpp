/*
 * Runs one table with a row per connection stage through the four power control predicates, so a
 * changed rule fails with the name of its stage.
 */
#include "app/screens/power_control_state.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

using S = VpnConnectionStage;

TEST(PowerControlTest, StagesDecideTapsAndLooks) {
  struct Case {
    S stage;
    // The first holds the answer expected with `can_interrupt` true, the second with it false;
    // they differ just for the busy stages.
    bool accepts_interruptible, accepts_own_action;
    // `disconnecting` is the one row that refuses a tap without being active.
    bool active, working, on;
  } cases[] = {
      {S::disconnected, true, true, false, false, false},
      {S::preparing, true, false, true, true, false},
      {S::bootstrap, true, false, true, true, false},
      {S::routing, true, false, true, true, false},
      {S::ready, true, true, true, false, true},
      {S::connected, true, true, true, false, true},
      {S::disconnecting, true, false, false, false, false},
      {S::error, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    const auto name = VpnConnectionStageName(c.stage);
    EXPECT_EQ(PowerAcceptsTap(c.stage, true), c.accepts_interruptible) << name;
    EXPECT_EQ(PowerAcceptsTap(c.stage, false), c.accepts_own_action) << name;
    EXPECT_EQ(IsPowerActiveStage(c.stage), c.active) << name;
    EXPECT_EQ(IsPowerWorkingStage(c.stage), c.working) << name;
    EXPECT_EQ(IsPowerOnStage(c.stage), c.on) << name;
  }
}

}  // namespace
}  // namespace lumitrove::app
