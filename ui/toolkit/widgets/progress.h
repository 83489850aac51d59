#pragma once

// Progress indicators: a spinning (or filling) circle and a thin bar, running on the frame
// clock while they show no fixed value.

#include <chrono>
#include <memory>
#include <optional>

#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/animation.h"

namespace lumitrove::ui {

// What both indicators' states share: a controller on the frame clock that repeats `period`
// after `period` while the indicator shows no value, and stands still once it shows one.
template <typename Indicator>
class ProgressIndicatorState : public State<Indicator> {
 public:
  void InitState() override {
    controller_ = std::make_unique<AnimationController>(this->context(), period_);
    controller_->AddListener([this] { this->SetState(); });
    Run();
  }
  void DidUpdateWidget(const Indicator&) override { Run(); }
  void Dispose() override { controller_.reset(); }

 protected:
  explicit ProgressIndicatorState(Duration period) : period_(period) {}
  const AnimationController& controller() const { return *controller_; }

 private:
  void Run() {
    if (this->widget().value) {
      controller_->Stop();
    } else if (!controller_->is_animating()) {
      controller_->Repeat();
    }
  }

  const Duration period_;
  std::unique_ptr<AnimationController> controller_;
};

class CircularProgressIndicatorState;
struct CircularProgressIndicator {
  // 0..1 draws that share of the circle; unset spins.
  std::optional<double> value{};
  double size = 36;
  double stroke_width = 4;
  Color color = Color(0xFF087F75);
  Color track = Color(0x00000000);
  Key key{};
  using StateType = CircularProgressIndicatorState;
};

class CircularProgressIndicatorState final
    : public ProgressIndicatorState<CircularProgressIndicator> {
 public:
  CircularProgressIndicatorState() : ProgressIndicatorState(std::chrono::milliseconds(1333)) {}
  WidgetRef Build(BuildContext& context) override;
};

class LinearProgressIndicatorState;
struct LinearProgressIndicator {
  std::optional<double> value{};
  double height = 4;
  Color color = Color(0xFF087F75);
  Color track = Color(0x33087F75);
  Key key{};
  using StateType = LinearProgressIndicatorState;
};

class LinearProgressIndicatorState final : public ProgressIndicatorState<LinearProgressIndicator> {
 public:
  LinearProgressIndicatorState() : ProgressIndicatorState(std::chrono::milliseconds(1800)) {}
  WidgetRef Build(BuildContext& context) override;
};

// Marks a subtree with what assistive technology (and tests) should know about it.
struct Semantics {
  WidgetRef child{};
  std::string label{};
  // A control; with `checked` set, one that is on or off (a switch).
  bool button = false;
  // One of the tabs that choose what the page shows; `selected` says whether it is shown.
  bool tab = false;
  // One of a group of choices of which one is taken; `checked` says whether it is this one.
  bool radio = false;
  // The title of a page or a section.
  bool header = false;
  bool enabled = true;
  // Set for a chosen thing among others (a tab, a row) or a control that is on or off.
  std::optional<bool> selected{};
  std::optional<bool> checked{};
  // Changes are announced as they happen.
  bool live_region = false;
  Key key{};
  WidgetRef Build(BuildContext&) const { return child; }
};

}  // namespace lumitrove::ui
