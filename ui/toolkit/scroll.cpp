/*
 * Keeps a scroll offset within its content, moves it by jumps, animations and flings, and shows a
 * child shifted by it. ScrollViewState wraps a Viewport in a gesture detector, and both act on the
 * same ScrollController. RenderViewport's layout measures the child and reports the range through
 * SetExtents; from then on a change of offset notifies the viewport, which only repaints. Before
 * that first report the controller has no host, so it can jump but runs no timed motion.
 */
#include "ui/toolkit/scroll.h"

#include <algorithm>
#include <cmath>

namespace lumitrove::ui {

namespace {
// Time constant of a fling's slowing down, and the speed below which it stops.
constexpr double kFlingSeconds = 0.325;
constexpr double kStopSpeed = 20;
}  // namespace

ScrollController::~ScrollController() = default;

void ScrollController::JumpTo(double offset) {
  // Before the first layout the extent is unknown; the offset is kept as asked.
  const double next = host_ ? std::clamp(offset, 0.0, max_extent_) : std::max(0.0, offset);
  // Listeners hear only of real changes, so pushing against an end causes no repaints.
  if (next == offset_) return;
  offset_ = next;
  NotifyListeners();
}

void ScrollController::StopMotion() {
  if (ticker_) ticker_->Stop();
}

// Runs `motion` on each tick: it maps the seconds since the start to an offset, and nullopt ends
// it. The new ticker takes the old one's place, so the controller holds one motion at a time.
void ScrollController::Start(std::function<std::optional<double>(double)> motion) {
  if (!host_) return;
  ticker_ = std::make_unique<Ticker>(host_, [this, motion](Duration elapsed) {
    const std::optional<double> at = motion(std::chrono::duration<double>(elapsed).count());
    if (!at) {
      ticker_->Stop();
      return;
    }
    // JumpTo clamps, so an offset that differs from the one asked for means that an end was
    // reached.
    JumpTo(*at);
    // Ran into an end: the motion is over.
    if (offset_ != *at) ticker_->Stop();
  });
  ticker_->Start();
}

void ScrollController::AnimateTo(double offset, Duration duration, Curve curve) {
  const double from = offset_;
  // Clamping first lets the curve ease into the end. With an extent of 500, a target of 800 left
  // as it is would hit 500 partway and stop dead.
  const double to = host_ ? std::clamp(offset, 0.0, max_extent_) : offset;
  if (duration.count() <= 0 || !host_) {
    JumpTo(to);
    return;
  }
  const double seconds = std::chrono::duration<double>(duration).count();
  // The last frame lands exactly on the target.
  Start([this, from, to, seconds, curve](double t) -> std::optional<double> {
    // A frame seldom falls exactly on the duration, so the first one at or after it sets the
    // target itself.
    if (t >= seconds) {
      JumpTo(to);
      return std::nullopt;
    }
    return from + (to - from) * curve.Transform(t / seconds);
  });
}

// The speed decays as velocity * exp(-t / 0.325), and the offset is the integral of that, worked
// out from the start on each tick so that the frame rate does not change the path. At 1000 pixels
// a second the fling falls below the stop speed after about 1.27 seconds, having covered about 318
// pixels.
void ScrollController::Fling(double velocity) {
  if (std::abs(velocity) < kStopSpeed) return;
  const double from = offset_;
  Start([from, velocity](double t) -> std::optional<double> {
    const double decay = std::exp(-t / kFlingSeconds);
    if (std::abs(velocity * decay) < kStopSpeed) return std::nullopt;
    return from + velocity * kFlingSeconds * (1 - decay);
  });
}

// Called from layout. Content shorter than the viewport gives a negative extent, which becomes 0.
// An offset set before the first layout, or left over from longer content, is brought into range
// here: 900 with an extent of 600 becomes 600.
void ScrollController::SetExtents(TreeHost* host, double max_extent, double viewport_extent) {
  host_ = host;
  max_extent_ = std::max(0.0, max_extent);
  viewport_extent_ = viewport_extent;
  const double clamped = std::clamp(offset_, 0.0, max_extent_);
  if (clamped != offset_) {
    offset_ = clamped;
    NotifyListeners();
  }
}

RenderViewport::~RenderViewport() {
  // The controller is held by a raw pointer and may be gone first; the liveness token tells
  // whether it can still be touched.
  if (controller_ && !controller_alive_.expired()) controller_->RemoveListener(listener_);
}

// `controller` must not be null. A change of controller moves the listener over and asks for
// layout, since only PerformLayout tells the new one its extents.
void RenderViewport::Set(ScrollController* controller, Axis axis, ScrollPhysics physics,
                         Color scrollbar, TreeHost* host) {
  host_ = host;
  if (controller != controller_) {
    if (controller_ && !controller_alive_.expired()) controller_->RemoveListener(listener_);
    controller_ = controller;
    controller_alive_ = controller->liveness();
    // Repainting is enough because the offset is applied in Paint, not in layout.
    listener_ = controller_->AddListener([this] { MarkNeedsPaint(); });
    MarkNeedsLayout();
  }
  SetLayoutField(axis_, axis);
  SetPaintField(physics_, physics);
  SetPaintField(scrollbar_, scrollbar);
}

void RenderViewport::PerformLayout() {
  const BoxConstraints& c = constraints();
  const bool vertical = axis_ == Axis::kVertical;
  if (!child()) {
    set_size(c.Biggest());
    return;
  }
  // The child may be as long as it likes along the scroll axis and keeps the incoming limits
  // across it.
  child()->Layout(vertical ? BoxConstraints{c.min_width, c.max_width, 0, kInfinity}
                           : BoxConstraints{0, kInfinity, c.min_height, c.max_height});
  child()->parent_data().offset = {};
  const Size content = child()->size();
  Size s = c.Constrain(content);
  // A bounded axis is filled whole, even by short content. An unbounded one takes the content's
  // length, which leaves nothing to scroll.
  if (vertical && c.HasBoundedHeight()) s.height = c.max_height;
  if (!vertical && c.HasBoundedWidth()) s.width = c.max_width;
  set_size(s);
  const double viewport = vertical ? s.height : s.width;
  const double length = vertical ? content.height : content.width;
  // Content of 1000 in a viewport of 400 can scroll by 600.
  controller_->SetExtents(host_, length - viewport, viewport);
}

// Scrolling forward moves the content back, hence the minus sign.
Offset RenderViewport::Shift() const {
  const double o = controller_ ? controller_->offset() : 0;
  return axis_ == Axis::kVertical ? Offset{0, -o} : Offset{-o, 0};
}

void RenderViewport::Paint(PaintContext& context, Offset offset) {
  if (!child()) return;
  Canvas& canvas = context.canvas();
  canvas.Save();
  canvas.ClipRect(Rect::FromOriginSize(offset, size()), false);
  context.PaintChild(*child(), offset + Shift());
  canvas.Restore();
  const double max = controller_->max_extent();
  // This return also keeps the division by max below from dividing by zero.
  if (max <= 0 || physics_ == ScrollPhysics::kNever || scrollbar_.alpha() == 0) return;
  const bool vertical = axis_ == Axis::kVertical;
  const double track = vertical ? size().height : size().width;
  // The thumb is to the track as the viewport is to the content, but at least 24 long. With a
  // track of 400 and max 600 it is 160 long, and at offset 300 it starts at 300 / 600 * 240 = 120.
  const double thumb = std::max(24.0, track * track / (track + max));
  const double at = controller_->offset() / max * (track - thumb);
  ui::Paint p;
  p.color = scrollbar_;
  const Rect r = vertical ? Rect::FromLTWH(offset.dx + size().width - 6, offset.dy + at, 4, thumb)
                          : Rect::FromLTWH(offset.dx + at, offset.dy + size().height - 6, thumb, 4);
  canvas.DrawRRect(RRect::FromRectAndRadius(r, 2), p);
}

// The opposite of the shift in Paint: it takes a point in the viewport to the child's coordinates,
// so at offset 300 a y of 10 becomes 310.
Matrix RenderViewport::ChildTransform(const RenderObject&) const {
  return Matrix::Translation(Offset{} - Shift());
}

bool RenderViewport::HandleEvent(const PointerEvent& event) {
  if (event.type != PointerEvent::Type::kScroll || physics_ == ScrollPhysics::kNever) return false;
  const double delta = axis_ == Axis::kVertical ? event.scroll_delta.dy : event.scroll_delta.dx;
  const double before = controller_->offset();
  // A motion still running would overwrite the wheel's jump on its next tick.
  controller_->StopMotion();
  controller_->JumpTo(before + delta);
  // At an end the wheel goes on to an outer scroll view.
  return controller_->offset() != before;
}

namespace {

struct Viewport {
  WidgetRef child;
  ScrollController* controller;
  Axis axis;
  ScrollPhysics physics;
  Color scrollbar;
  using RenderType = RenderViewport;
  void UpdateRenderObject(BuildContext& c, RenderViewport& r) const {
    r.Set(controller, axis, physics, scrollbar, c.host());
  }
};

}  // namespace

WidgetRef ScrollViewState::Build(BuildContext&) {
  const SingleChildScrollView& w = widget();
  ScrollController* c = &controller();
  const bool vertical = w.axis == Axis::kVertical;
  WidgetRef viewport = Viewport{.child = Padding{.padding = w.padding, .child = w.child},
                                .controller = c,
                                .axis = w.axis,
                                .physics = w.physics,
                                .scrollbar = w.scrollbar_color};
  // Without the detector drags do nothing, but the controller can still move the content from
  // code.
  if (w.physics == ScrollPhysics::kNever) return viewport;
  return GestureDetector{.child = viewport,
                         .drag_axis = w.axis,
                         .on_drag_start = [c](const DragDetails&) { c->StopMotion(); },
                         .on_drag_update =
                             [c, vertical](const DragDetails& d) {
                               // The content follows the pointer: dragging down by 15 takes the
                               // offset from 100 to 85. The fling's velocity is negated for the
                               // same reason.
                               c->JumpTo(c->offset() - (vertical ? d.delta.dy : d.delta.dx));
                             },
                         .on_drag_end =
                             [c, vertical](const DragDetails& d) {
                               c->Fling(-(vertical ? d.velocity.dy : d.velocity.dx));
                             }};
}

}  // namespace lumitrove::ui
