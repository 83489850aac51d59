#pragma once

// The power control's behaviour apart from its looks: which stages accept a tap, what it shows,
// and its pressed look, which lasts from press down to release or cancel.

#include <string>

#include "app/core/vpn_snapshot.h"

namespace lumitrove::app {

// The plain look's ring glows for these; the spinner shows for the working ones.
bool IsPowerActiveStage(VpnConnectionStage stage);
bool IsPowerWorkingStage(VpnConnectionStage stage);
// The material look is "on" only once the tunnel carries traffic.
bool IsPowerOnStage(VpnConnectionStage stage);

// During a busy stage only an interruptible one takes a tap; every other stage does.
bool PowerAcceptsTap(VpnConnectionStage stage, bool can_interrupt);

// The material look's accessible label.
std::string PowerAccessibilityLabel(VpnConnectionStage stage);

class PowerPressState {
 public:
  bool pressed() const { return pressed_; }

  // A press starts the pressed look only while taps are accepted; answers whether it did (the
  // caller then gives feedback and restarts the pulse).
  bool pressDown(bool accepts_tap);
  // Release, cancel, or a press that ends outside the control: the look always ends, also when
  // the control stopped accepting taps during the press.
  void pressEnded() { pressed_ = false; }
  // The control's stage or interruptibility changed: a control that no longer takes a tap
  // cannot stay pressed.
  void acceptanceChanged(bool accepts_tap);

 private:
  bool pressed_ = false;
};

}  // namespace lumitrove::app
