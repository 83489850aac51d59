#pragma once

// Progress indicators: a spinning (or filling) circle and a thin bar, running on the frame
// clock while they show no fixed value.

#include <memory>
#include <optional>

#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/animation.h"

namespace lumitrove::ui {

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

class CircularProgressIndicatorState final : public State<CircularProgressIndicator> {
 public:
  void InitState() override;
  void DidUpdateWidget(const CircularProgressIndicator& old) override;
  void Dispose() override { controller_.reset(); }
  WidgetRef Build(BuildContext& context) override;

 private:
  void Run();
  std::unique_ptr<AnimationController> controller_;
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

class LinearProgressIndicatorState final : public State<LinearProgressIndicator> {
 public:
  void InitState() override;
  void DidUpdateWidget(const LinearProgressIndicator& old) override;
  void Dispose() override { controller_.reset(); }
  WidgetRef Build(BuildContext& context) override;

 private:
  void Run();
  std::unique_ptr<AnimationController> controller_;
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
