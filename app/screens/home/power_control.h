#pragma once

// The circular power control of the connection hero: the flat themes' own ring, or the
// material themes' image-based button. It shows the stage (off, working, on), accepts a tap only
// where the stage allows one, and shows a pressed look from press down to release, cancel, or
// the moment it stops accepting taps.

#include <functional>
#include <memory>

#include "app/core/records/vpn_snapshot.h"
#include "ui/toolkit/tree/animation.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kPowerControlKey[] = "power-control";

class PowerRingState;

struct PowerRing {
  double size = 150;  // D; the control takes a square of D + 38
  VpnConnectionStage stage = VpnConnectionStage::kDisconnected;
  std::function<void()> on_tap{};
  bool can_interrupt = false;
  ui::Key key{};
  using StateType = PowerRingState;
};

class PowerRingState final : public ui::State<PowerRing> {
 public:
  void InitState() override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

  bool pressed() const { return pressed_; }
  double Pulse() const { return pulse_->value(); }

 private:
  bool AcceptsTap() const;
  void SetPressed(bool pressed);
  void HandleTap();
  ui::WidgetRef BuildPlain(ui::BuildContext& context);

  std::unique_ptr<ui::AnimationController> pulse_;
  uint64_t pulse_listener_ = 0;
  bool pressed_ = false;
};

// The material themes' look, S = D + 38 across.
struct PastelPowerControl {
  double size = 188;
  VpnConnectionStage stage = VpnConnectionStage::kDisconnected;
  std::function<void()> on_tap{};  // none while taps are refused
  bool pressed = false;
  std::function<void(bool)> on_pressed_changed{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
