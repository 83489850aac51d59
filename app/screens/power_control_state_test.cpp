#include "app/screens/power_control_state.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

using S = VpnConnectionStage;

TEST(PowerControlTest, StagesDecideTapsAndLooks) {
  struct Case {
    S stage;
    bool accepts_interruptible, accepts_own_action;
    bool active, working, on;
    const char* label;
  } cases[] = {
      {S::disconnected, true, true, false, false, false, "Подключить VPN"},
      {S::preparing, true, false, true, true, false, "Подключение"},
      {S::bootstrap, true, false, true, true, false, "Подключение"},
      {S::routing, true, false, true, true, false, "Подключение"},
      {S::ready, true, true, true, false, true, "Отключить VPN"},
      {S::connected, true, true, true, false, true, "Отключить VPN"},
      {S::disconnecting, true, false, false, false, false, "Подключение"},
      {S::error, true, true, false, false, false, "Подключить VPN"},
  };
  for (const Case& c : cases) {
    const auto name = VpnConnectionStageName(c.stage);
    EXPECT_EQ(PowerAcceptsTap(c.stage, true), c.accepts_interruptible) << name;
    EXPECT_EQ(PowerAcceptsTap(c.stage, false), c.accepts_own_action) << name;
    EXPECT_EQ(IsPowerActiveStage(c.stage), c.active) << name;
    EXPECT_EQ(IsPowerWorkingStage(c.stage), c.working) << name;
    EXPECT_EQ(IsPowerOnStage(c.stage), c.on) << name;
    EXPECT_EQ(PowerAccessibilityLabel(c.stage), c.label) << name;
  }
}

TEST(PowerControlTest, ThePressedLookNeverOutlivesThePress) {
  PowerPressState press;
  EXPECT_FALSE(press.pressDown(false)) << "no press look while taps are refused";
  EXPECT_FALSE(press.pressed());

  EXPECT_TRUE(press.pressDown(true));
  press.pressEnded();  // released, cancelled or dragged off the control
  EXPECT_FALSE(press.pressed());

  // The screen starts its own action during the press: the control stops taking taps, and the
  // look must not stay behind.
  ASSERT_TRUE(press.pressDown(true));
  press.acceptanceChanged(false);
  EXPECT_FALSE(press.pressed());

  ASSERT_TRUE(press.pressDown(true));
  press.acceptanceChanged(true);
  EXPECT_TRUE(press.pressed());
  EXPECT_FALSE(press.pressDown(true)) << "a second pointer does not restart the pulse";
  press.pressEnded();
  EXPECT_FALSE(press.pressed());
}

}  // namespace
}  // namespace lumitrove::app
