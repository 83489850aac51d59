/*
 * Derives the power control's looks and its tap rule from the connection stage; `disconnecting` is
 * the odd one, busy for taps yet neither working nor active.
 */
#include "app/screens/power_control_state.h"

#include "app/screens/home_controller.h"

namespace lumitrove::app {

bool IsPowerWorkingStage(VpnConnectionStage stage) {
  return IsBusyStage(stage) && stage != VpnConnectionStage::disconnecting;
}

bool IsPowerActiveStage(VpnConnectionStage stage) {
  return IsPowerWorkingStage(stage) || IsConnectedStage(stage);
}

bool IsPowerOnStage(VpnConnectionStage stage) { return IsConnectedStage(stage); }

bool PowerAcceptsTap(VpnConnectionStage stage, bool can_interrupt) {
  return IsBusyStage(stage) ? can_interrupt : true;
}

}  // namespace lumitrove::app
