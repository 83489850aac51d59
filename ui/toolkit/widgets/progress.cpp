/*
 * Turns a progress value, or the shared controller's clock when there is none, into an arc or a
 * bar segment. The controller rebuilds the widget on its ticks, and each build computes fresh
 * geometry. The circle hands it to a painter that compares itself with the previous one; the bar
 * expresses it through nested boxes.
 */
#include "ui/toolkit/widgets/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumitrove::ui {
namespace {

class ArcPainter final : public CustomPainter {
 public:
  ArcPainter(double start, double sweep, double stroke, Color color, Color track)
      : start_(start), sweep_(sweep), stroke_(stroke), color_(color), track_(track) {}
  void Paint(Canvas& canvas, Size size) const override {
    // Half the stroke falls outside the radius, so it is taken off first: size 36 and stroke 4
    // give 16, and the ring just touches the box.
    const double r = (std::min(size.width, size.height) - stroke_) / 2;
    const Offset c{size.width / 2, size.height / 2};
    const Rect oval{c.dx - r, c.dy - r, c.dx + r, c.dy + r};
    ui::Paint p;
    p.style = PaintStyle::kStroke;
    p.stroke_width = stroke_;
    if (track_.alpha() > 0) {
      p.color = track_;
      canvas.DrawCircle(c, r, p);
    }
    // Round caps could leave a dot even for an empty arc.
    if (sweep_ <= 0) return;
    p.color = color_;
    p.cap = StrokeCap::kRound;
    canvas.DrawArc(oval, start_, sweep_, false, p);
  }
  bool ShouldRepaint(const CustomPainter& old) const override {
    const auto& o = static_cast<const ArcPainter&>(old);
    return o.start_ != start_ || o.sweep_ != sweep_ || o.stroke_ != stroke_ || o.color_ != color_ ||
           o.track_ != track_;
  }

 private:
  double start_, sweep_, stroke_;
  Color color_, track_;
};

}  // namespace

WidgetRef CircularProgressIndicatorState::Build(BuildContext&) {
  const CircularProgressIndicator& w = widget();
  // Angles start at three o'clock, so a quarter turn back begins at the top.
  double start = -kPi / 2, sweep;
  if (w.value) {
    sweep = std::clamp(*w.value, 0.0, 1.0) * 2 * kPi;
  } else {
    // A turning arc that grows and shrinks once per cycle.
    const double t = controller().value();
    start += t * 2 * kPi * 1.5;
    // Goes from 18 degrees at t = 0 to 135 at t = 0.5 and back.
    sweep = (0.1 + 0.65 * std::sin(t * kPi)) * 2 * kPi * 0.5;
  }
  return SizedBox{.width = w.size,
                  .height = w.size,
                  .child = CustomPaint{.painter = std::make_shared<ArcPainter>(
                                           start, sweep, w.stroke_width, w.color, w.track)}};
}

WidgetRef LinearProgressIndicatorState::Build(BuildContext&) {
  const LinearProgressIndicator& w = widget();
  double from = 0, to;
  if (w.value) {
    to = std::clamp(*w.value, 0.0, 1.0);
  } else {
    // A third of the track sliding across.
    const double t = controller().value();
    // Runs from -0.33 to 1, so the segment starts and ends outside the track; the clamps below cut
    // it at the edges.
    from = t * 1.33 - 0.33;
    to = from + 0.33;
  }
  from = std::clamp(from, 0.0, 1.0);
  to = std::clamp(to, 0.0, 1.0);
  // Alignment spreads the free space: from 0.335 with width 0.33 gives 0.335 / 0.67 * 2 - 1 = 0,
  // the centre. A full bar has no free space, and the fixed 0 avoids dividing by zero.
  return Container{.child =
                       FractionallySizedBox{
                           .width_factor = std::max(0.0, to - from),
                           .height_factor = 1,
                           .alignment = {to - from < 1 ? (from / (1 - (to - from))) * 2 - 1 : 0, 0},
                           .child = Container{.color = w.color}},
                   .height = w.height,
                   .color = w.track};
}

}  // namespace lumitrove::ui
