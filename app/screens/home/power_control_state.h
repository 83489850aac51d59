#pragma once

// The power control's behaviour apart from its looks: which stages accept a tap and what it
// shows for each.

#include "app/core/records/vpn_snapshot.h"
#include "app/design/palette.h"

namespace lumitrove::app {

// The plain look's ring glows for these; the spinner shows for the working ones.
bool IsPowerActiveStage(VpnConnectionStage stage);
bool IsPowerWorkingStage(VpnConnectionStage stage);
// The material look is "on" only once the tunnel carries traffic.
bool IsPowerOnStage(VpnConnectionStage stage);

// During a busy stage only an interruptible one takes a tap; every other stage does.
bool PowerAcceptsTap(VpnConnectionStage stage, bool can_interrupt);

// What the material look draws over its knob for a stage.
struct PastelPowerLook {
  enum class Ring { kNone, kEmpty, kFull, kSpinning };
  Ring ring = Ring::kNone;
  double ring_stroke = 1.2;
  // The power icon's colour. The ring rides on the knob beside the icon and takes the same ink:
  // the knob images of nature, paper and leather are too close to their accents for a ring in
  // the accent to show, and elsewhere the icon is the accent anyway.
  ui::Color ink;
  bool crystal_marks = false;  // the three short arcs of a lit crystal
};

// `palette` must carry a material.
PastelPowerLook PastelPowerLookFor(const AppPalette& palette, VpnConnectionStage stage);

}  // namespace lumitrove::app
