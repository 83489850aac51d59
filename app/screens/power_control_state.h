#pragma once

// The power control's behaviour apart from its looks: which stages accept a tap and what it
// shows for each.

#include "app/core/vpn_snapshot.h"

namespace lumitrove::app {

// The plain look's ring glows for these; the spinner shows for the working ones.
bool IsPowerActiveStage(VpnConnectionStage stage);
bool IsPowerWorkingStage(VpnConnectionStage stage);
// The material look is "on" only once the tunnel carries traffic.
bool IsPowerOnStage(VpnConnectionStage stage);

// During a busy stage only an interruptible one takes a tap; every other stage does.
bool PowerAcceptsTap(VpnConnectionStage stage, bool can_interrupt);

}  // namespace lumitrove::app
