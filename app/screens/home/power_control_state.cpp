/*
 * Turns a connection stage into whether the power control takes a tap and what it draws. The stage
 * predicates reduce the stage to working, active or on through IsBusyStage and IsConnectedStage.
 * PastelPowerLookFor combines them with the palette's material, and no function keeps state
 * between calls.
 */
#include "app/screens/home/power_control_state.h"

#include "app/screens/home/home_controller.h"

namespace lumitrove::app {

bool IsPowerWorkingStage(VpnConnectionStage stage) {
  return IsBusyStage(stage) && stage != VpnConnectionStage::kDisconnecting;
}

bool IsPowerActiveStage(VpnConnectionStage stage) {
  return IsPowerWorkingStage(stage) || IsConnectedStage(stage);
}

bool IsPowerOnStage(VpnConnectionStage stage) { return IsConnectedStage(stage); }

bool PowerAcceptsTap(VpnConnectionStage stage, bool can_interrupt) {
  return IsBusyStage(stage) ? can_interrupt : true;
}

PastelPowerLook PastelPowerLookFor(const AppPalette& palette, VpnConnectionStage stage) {
  using Ring = PastelPowerLook::Ring;
  const TactileTheme& theme = *palette.tactile;
  const TactileMaterial material = theme.material();
  const bool on = IsPowerOnStage(stage);
  PastelPowerLook look;
  look.ink = material == TactileMaterial::kPaper ? theme.ink()
             : material == TactileMaterial::kNature || material == TactileMaterial::kLeather
                 ? ui::Color(0xFFFFF0CB)
                 : palette.accent;
  look.crystal_marks = material == TactileMaterial::kCrystal && on;
  // Tests busy rather than IsPowerWorkingStage, so disconnecting spins here although it does not
  // count as working. This branch comes before satin's, which therefore picks only between its
  // full and empty ring.
  if (IsBusyStage(stage)) {
    look.ring = Ring::kSpinning;
  } else if (material == TactileMaterial::kSatin) {
    look.ring = on ? Ring::kFull : Ring::kEmpty;
  }
  look.ring_stroke = on ? 3 : 1.2;
  return look;
}

}  // namespace lumitrove::app
