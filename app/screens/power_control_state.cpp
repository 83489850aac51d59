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

std::string PowerAccessibilityLabel(VpnConnectionStage stage) {
  if (IsPowerOnStage(stage)) return "Отключить VPN";
  if (IsBusyStage(stage)) return "Подключение";
  return "Подключить VPN";
}

bool PowerPressState::pressDown(bool accepts_tap) {
  if (!accepts_tap || pressed_) return false;
  pressed_ = true;
  return true;
}

void PowerPressState::acceptanceChanged(bool accepts_tap) {
  if (!accepts_tap) pressed_ = false;
}

}  // namespace lumitrove::app
