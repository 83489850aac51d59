/*
 * Draws an endlessly turning progress ring. A repeating 900 ms controller calls SetState as it
 * advances, and Build hands its current value to a new painter, which draws a faint full track
 * with a brighter arc on top.
 */
#include "app/screens/home_spinner.h"

#include <chrono>

#include "ui/toolkit/canvas.h"
#include "ui/toolkit/effects.h"
#include "ui/toolkit/layout.h"

namespace lumitrove::app {
namespace {

// A quarter-and-a-bit arc whose start follows the turn.
class SpinnerPainter final : public ui::CustomPainter {
 public:
  SpinnerPainter(double turn, double stroke, ui::Color color)
      : turn_(turn), stroke_(stroke), color_(color) {}

  void Paint(ui::Canvas& canvas, ui::Size size) const override {
    // Strokes are centred on their path, so half the width is kept free on each side: at diameter
    // 20 and stroke 2 the oval runs from 1 to 19 and the ink ends at the edge.
    const double inset = stroke_ / 2;
    const ui::Rect oval{inset, inset, size.width - inset, size.height - inset};
    ui::Paint track;
    track.style = ui::PaintStyle::kStroke;
    track.stroke_width = stroke_;
    track.color = color_.WithOpacity(0.18);
    canvas.DrawArc(oval, 0, 2 * ui::kPi, false, track);
    ui::Paint arc = track;
    arc.color = color_;
    arc.cap = ui::StrokeCap::kRound;
    // Subtracting a quarter turn starts the arc at the top when the turn is 0; at 0.25 it starts
    // at the right.
    canvas.DrawArc(oval, turn_ * 2 * ui::kPi - ui::kPi / 2, 1.7, false, arc);
  }
  bool ShouldRepaint(const ui::CustomPainter& old) const override {
    const auto* o = dynamic_cast<const SpinnerPainter*>(&old);
    return o == nullptr || o->turn_ != turn_ || o->stroke_ != stroke_ || o->color_ != color_;
  }

 private:
  double turn_;
  double stroke_;
  ui::Color color_;
};

}  // namespace

void ProgressSpinnerState::InitState() {
  turn_ = std::make_unique<ui::AnimationController>(context(), std::chrono::milliseconds(900));
  listener_ = turn_->AddListener([this] { SetState(); });
  turn_->Repeat();
}

void ProgressSpinnerState::Dispose() {
  // Remove the listener while the controller still exists, since its callback uses this state.
  turn_->RemoveListener(listener_);
  turn_.reset();
}

ui::WidgetRef ProgressSpinnerState::Build(ui::BuildContext&) {
  const ProgressSpinner& w = widget();
  return ui::SizedBox{.width = w.diameter,
                      .height = w.diameter,
                      .child = ui::CustomPaint{.painter = std::make_shared<const SpinnerPainter>(
                                                   turn_->value(), w.stroke, w.color),
                                               .size = {w.diameter, w.diameter}}};
}

}  // namespace lumitrove::app
