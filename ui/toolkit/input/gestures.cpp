/*
 * Turns pointer and key events into taps, drags, hover, focus and press state. A listener hands
 * each down to the tap and drag recognizers, which enter the host's arena for that pointer, and
 * passes them the later events; the arena answers through AcceptGesture or RejectGesture, and a
 * tap or drag counts only once accepted. Pressable nests gesture, hover and focus handling around
 * one look and rings it while the focus is shown, and InkWell adds a colour overlay chosen from
 * the press state.
 */
#include "ui/toolkit/input/gestures.h"

#include <cmath>
#include <memory>
#include <optional>

#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::ui {

// Children are tested first, so they enter the result ahead of this listener. A translucent
// listener adds itself but returns false when no child was hit, which lets the search go on to
// what lies behind.
bool RenderPointerListener::HitTest(HitTestResult& result, Offset position) {
  if (!size().Contains(position)) return false;
  const bool child_hit = HitTestChildren(result, position);
  if (child_hit || behavior != HitTestBehavior::kDeferToChild) result.Add(this);
  return child_hit || behavior == HitTestBehavior::kOpaque;
}

bool RenderPointerListener::HandleEvent(const PointerEvent& event) {
  if (on_event) on_event(event);
  return false;
}

namespace {
double Length(Offset o) { return std::sqrt(o.dx * o.dx + o.dy * o.dy); }
}  // namespace

TapRecognizer::~TapRecognizer() {
  if (host_) host_->pointers().arena().Remove(this);
}

void TapRecognizer::AddPointer(const PointerEvent& down) {
  if (pointer_) return;  // one tap at a time
  pointer_ = down.pointer;
  down_position_ = down.position;
  down_local_ = down.local;
  up_seen_ = accepted_ = false;
  host_->pointers().arena().Add(down.pointer, this);
  if (on_tap_down) on_tap_down({down.position, down.local});
}

void TapRecognizer::HandleEvent(const PointerEvent& event) {
  if (!pointer_ || event.pointer != *pointer_) return;
  switch (event.type) {
    case PointerEvent::Type::kMove:
      // Measured in a straight line from the down: a shift of (12, 12) is about 17 pixels and
      // still a tap, (13, 13) is about 18.4 and gives the pointer up.
      if (Length(event.position - down_position_) > kTouchSlop) {
        host_->pointers().arena().Resolve(*pointer_, this, false);
      }
      break;
    case PointerEvent::Type::kUp:
      up_ = {event.position, event.local};
      up_seen_ = true;
      if (accepted_) Finish();
      break;
    case PointerEvent::Type::kCancel:
      Cancel();
      break;
    default:
      break;
  }
}

// The up and the arena's decision can come in either order; whichever comes second calls Finish,
// so a tap is reported once both have happened.
void TapRecognizer::AcceptGesture(int pointer) {
  if (!pointer_ || pointer != *pointer_) return;
  accepted_ = true;
  if (up_seen_) Finish();
}

void TapRecognizer::RejectGesture(int pointer) {
  if (!pointer_ || pointer != *pointer_) return;
  Cancel();
}

void TapRecognizer::Finish() {
  // Cleared before the callbacks run, so a Cancel reached from inside them finds no pointer and
  // cannot report a second ending.
  pointer_.reset();
  if (on_tap_up) on_tap_up(up_);
  if (on_tap) on_tap();
}

void TapRecognizer::Cancel() {
  if (!pointer_) return;
  const int pointer = *pointer_;
  // Cleared before Resolve, because the arena may answer with RejectGesture, which would come back
  // here and call on_tap_cancel twice.
  pointer_.reset();
  host_->pointers().arena().Resolve(pointer, this, false);
  if (on_tap_cancel) on_tap_cancel();
}

DragRecognizer::~DragRecognizer() {
  if (host_) host_->pointers().arena().Remove(this);
}

void DragRecognizer::AddPointer(const PointerEvent& down) {
  if (pointer_) return;
  pointer_ = down.pointer;
  accepted_ = false;
  start_ = last_ = down.position;
  pending_ = {};
  samples_.clear();
  samples_.emplace_back(host_->time().Now(), down.position);
  host_->pointers().arena().Add(down.pointer, this);
}

void DragRecognizer::HandleEvent(const PointerEvent& event) {
  if (!pointer_ || event.pointer != *pointer_) return;
  switch (event.type) {
    case PointerEvent::Type::kMove: {
      Offset delta = event.position - last_;
      last_ = event.position;
      if (axis_ == Axis::kVertical) delta.dx = 0;
      if (axis_ == Axis::kHorizontal) delta.dy = 0;
      samples_.emplace_back(host_->time().Now(), event.position);
      while (samples_.size() > 20) samples_.pop_front();
      if (accepted_) {
        if (on_update) on_update({event.position, delta, {}});
        break;
      }
      // Signed movement adds up until the arena decides, so 10 pixels down and 10 back up count as
      // none. On a vertical drag, sideways movement was zeroed above and does not count toward the
      // slop.
      pending_ = pending_ + delta;
      const double moved =
          axis_ ? std::abs(axis_ == Axis::kVertical ? pending_.dy : pending_.dx) : Length(pending_);
      if (moved > kTouchSlop) host_->pointers().arena().Resolve(*pointer_, this, true);
      break;
    }
    case PointerEvent::Type::kUp:
      if (accepted_) {
        pointer_.reset();
        if (on_end) on_end({event.position, {}, Velocity()});
      }
      break;
    case PointerEvent::Type::kCancel:
      if (accepted_ && on_cancel) on_cancel();
      pointer_.reset();
      break;
    default:
      break;
  }
}

void DragRecognizer::AcceptGesture(int pointer) {
  if (!pointer_ || pointer != *pointer_ || accepted_) return;
  accepted_ = true;
  if (on_start) on_start({start_, {}, {}});
  // Hands over the movement held back until acceptance: vertical moves of 10 and 9 pixels pass the
  // slop at 19 and arrive as one update of 19. Accepted before any movement, the drag reports only
  // on_start.
  if (pending_ != Offset{} && on_update) on_update({last_, pending_, {}});
}

void DragRecognizer::RejectGesture(int pointer) {
  if (!pointer_ || pointer != *pointer_) return;
  pointer_.reset();
}

Offset DragRecognizer::Velocity() const {
  // From the samples of the last 100 ms, so a drag that stopped before release does not fling.
  if (samples_.size() < 2) return {};
  const auto& [t_end, p_end] = samples_.back();
  // Walks back from the newest sample to the first one more than 100 ms older, or to the oldest
  // there is. With samples at 0, 50, 120 and 200 ms the gaps are 0, 80 and 150 ms, so the one at
  // 50 ms is used; 30 pixels over those 0.15 s make 200 pixels per second.
  for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
    const Duration dt = t_end - it->first;
    if (dt > std::chrono::milliseconds(100) || std::next(it) == samples_.rend()) {
      // Samples taken at the same clock reading would divide by zero.
      if (dt.count() <= 0) return {};
      const double seconds = std::chrono::duration<double>(dt).count();
      Offset v = (p_end - it->second) * (1 / seconds);
      if (axis_ == Axis::kVertical) v.dx = 0;
      if (axis_ == Axis::kHorizontal) v.dy = 0;
      return v;
    }
  }
  return {};
}

void GestureDetectorState::InitState() { Configure(); }

void GestureDetectorState::DidUpdateWidget(const GestureDetector&) { Configure(); }

// Runs at the start and on each widget update. Existing recognizers are kept and only get the new
// callbacks, so a gesture in progress survives a rebuild.
void GestureDetectorState::Configure() {
  const GestureDetector& w = widget();
  TreeHost* host = context().host();
  const bool wants_tap = w.on_tap || w.on_tap_down || w.on_tap_up || w.on_tap_cancel;
  if (wants_tap) {
    if (!tap_) tap_ = std::make_unique<TapRecognizer>(host);
    tap_->on_tap = w.on_tap;
    tap_->on_tap_down = w.on_tap_down;
    tap_->on_tap_up = w.on_tap_up;
    tap_->on_tap_cancel = w.on_tap_cancel;
  } else if (tap_) {
    // The recognizer still holds the previous widget's callbacks here, so a tap in progress
    // reports its cancel to them before it is destroyed.
    tap_->Cancel();
    tap_.reset();
  }
  const bool wants_drag = w.on_drag_start || w.on_drag_update || w.on_drag_end;
  if (wants_drag) {
    if (!drag_) drag_ = std::make_unique<DragRecognizer>(host, w.drag_axis);
    drag_->on_start = w.on_drag_start;
    drag_->on_update = w.on_drag_update;
    drag_->on_end = w.on_drag_end;
  } else {
    drag_.reset();
  }
}

WidgetRef GestureDetectorState::Build(BuildContext&) {
  const GestureDetector& w = widget();
  // Without a child there is nothing to defer to, so the box itself takes the hit, but without
  // blocking what is behind.
  const HitTestBehavior behavior =
      w.behavior ? *w.behavior
                 : (w.child ? HitTestBehavior::kDeferToChild : HitTestBehavior::kTranslucent);
  return Listener{.on_event =
                      [this](const PointerEvent& e) {
                        if (e.type == PointerEvent::Type::kDown) {
                          if (tap_) tap_->AddPointer(e);
                          if (drag_) drag_->AddPointer(e);
                          return;
                        }
                        if (tap_) tap_->HandleEvent(e);
                        if (drag_) drag_->HandleEvent(e);
                      },
                  .child = w.child ? w.child : WidgetRef(SizedBox{}),
                  .behavior = behavior};
}

bool RenderMouseRegion::HandleEvent(const PointerEvent& event) {
  switch (event.type) {
    case PointerEvent::Type::kEnter:
      if (on_enter) on_enter();
      break;
    case PointerEvent::Type::kExit:
      if (on_exit) on_exit();
      break;
    case PointerEvent::Type::kHover:
      if (on_hover) on_hover(event.local);
      break;
    default:
      break;
  }
  return false;
}

void FocusState::InitState() {
  // A Focus of its own only hears keys: Tab passes it by, as nothing shows it focused.
  own_.skip_traversal = true;
  Attach(node());
  if (widget().autofocus) {
    // After this frame, once the node is in the tree with its ancestors.
    FocusNode* n = &node();
    context().host()->AddPostFrameCallback([this, n] {
      // The node is compared again because a rebuild before the callback runs may have given the
      // widget another one.
      if (mounted() && &node() == n) n->RequestFocus();
    });
  }
}

void FocusState::DidUpdateWidget(const Focus& old) {
  FocusNode& before = old.node ? *old.node : own_;
  // The same node stays attached and keeps its focus. On a change Detach must come first: it
  // removes listener_, which Attach then overwrites.
  if (&before != &node()) {
    Detach(before);
    Attach(node());
  }
}

void FocusState::Dispose() { Detach(node()); }

void FocusState::Attach(FocusNode& n) {
  n.host_ = context().host();
  n.element_ = &context();
  // Starts from the node's present state, so attaching a node that already has the focus is not
  // reported as a change.
  had_focus_ = n.has_focus();
  had_shown_ = had_focus_ && n.host_->focus().shown();
  listener_ = n.AddListener([this] {
    const bool focused = node().has_focus();
    const bool shown = focused && context().host()->focus().shown();
    // Notifications that change neither value are dropped. When the focus stays and only its
    // drawing turns on or off, on_focus_change is called with true again.
    if (focused == had_focus_ && shown == had_shown_) return;
    had_focus_ = focused;
    had_shown_ = shown;
    if (widget().on_focus_change) widget().on_focus_change(focused);
  });
}

void FocusState::Detach(FocusNode& n) {
  // The listener goes first, so losing the focus through Forget is not reported to this widget;
  // Forget is reached through host_, which is cleared after it.
  n.RemoveListener(listener_);
  if (n.host_) n.host_->focus().Forget(&n);
  n.host_ = nullptr;
  n.element_ = nullptr;
}

void PressableState::DidUpdateWidget(const Pressable&) {
  // Disabled while held: the pressed look goes with this very build.
  if (!enabled() && state_.pressed) {
    // Set without SetState, since a build is already on its way. When that build takes the tap
    // callbacks away, the cancelled tap calls SetPressed(false), which finds nothing to change and
    // returns before SetState.
    state_.pressed = false;
    if (widget().on_pressed_changed) widget().on_pressed_changed(false);
  }
}

void PressableState::SetPressed(bool pressed) {
  if (state_.pressed == pressed) return;
  SetState([&] { state_.pressed = pressed; });
  if (widget().on_pressed_changed) widget().on_pressed_changed(pressed);
}

namespace {

// Drawn around a focused control, whatever it draws itself: a ring in the theme's text colour
// with a line of its surface colour inside, so one of the two stands out on any page. It lies
// past the control's edge, clear of it, so it never reads as an outline the control draws (a
// chosen chip's, a field's).
// How a focus ring looks: past the control's edge a gap, then the inner line, then the ring.
struct FocusRingLook {
  static constexpr double kGap = 1;
  static constexpr double kLine = 1;
  static constexpr double kRing = 2;
  static constexpr double kReach = kGap + kLine + kRing;
  Color ring;
  Color line;
  BorderRadius radius;
  friend bool operator==(const FocusRingLook&, const FocusRingLook&) = default;
};

class FocusRingPainter final : public BoxPainter {
 public:
  explicit FocusRingPainter(FocusRingLook look) : look_(look) {}
  void Paint(Canvas& canvas, Offset offset, std::optional<Size> size) override {
    if (!size) return;
    using L = FocusRingLook;
    const RRect edge{Rect::FromLTWH(offset.dx, offset.dy, size->width, size->height), look_.radius};
    // A stroke is centred on its outline: each band is drawn along the middle of its width.
    canvas.DrawRRect(
        edge.Inflate(L::kGap + (L::kLine + L::kRing) / 2),
        {.color = look_.line, .style = PaintStyle::kStroke, .stroke_width = L::kLine + L::kRing});
    // The band above spans 1 to 4 pixels past the edge and this one 2 to 4. Drawn second, it
    // covers the outer part and leaves the line's colour from 1 to 2; the overlap leaves no gap
    // between the two.
    canvas.DrawRRect(edge.Inflate(L::kGap + L::kLine + L::kRing / 2),
                     {.color = look_.ring, .style = PaintStyle::kStroke, .stroke_width = L::kRing});
  }

 private:
  const FocusRingLook look_;
};

class FocusRingDecoration final : public Decoration {
 public:
  explicit FocusRingDecoration(FocusRingLook look) : look_(look) {}
  std::unique_ptr<BoxPainter> CreateBoxPainter(std::function<void()>) const override {
    return std::make_unique<FocusRingPainter>(look_);
  }
  bool HitTest(Size, Offset) const override { return false; }
  bool Equals(const Decoration& other) const override {
    auto* o = dynamic_cast<const FocusRingDecoration*>(&other);
    return o && o->look_ == look_;
  }
  EdgeInsets PaintOutset() const override { return EdgeInsets::All(FocusRingLook::kReach); }

 private:
  const FocusRingLook look_;
};

WidgetRef FocusRing(BuildContext& context, WidgetRef child, const BorderRadius& radius) {
  const ColorScheme& scheme = Theme::Of(context).color_scheme;
  const FocusRingLook look{.ring = scheme.on_surface, .line = scheme.surface, .radius = radius};
  return DecoratedBox{
      .decoration = DecorationRef(std::make_shared<const FocusRingDecoration>(look)),
      .child = std::move(child),
      .position = DecorationPosition::kForeground};
}

}  // namespace

WidgetRef PressableState::Build(BuildContext& context) {
  // Refreshed before the builder runs, which is handed state_. focused is true only while the
  // focus is also drawn, so it can be false although focus_ has the focus.
  state_.enabled = enabled();
  state_.focused = focus_.has_focus() && context.host()->focus().shown();
  focus_.can_request_focus = enabled();
  // When disabled, the four tap callbacks are null, so the detector drops its tap recognizer and
  // cancels a tap in progress. The on_tap and on_tap_down closures test enabled() again, since the
  // widget may change between a build and the event.
  const bool on = enabled();
  WidgetRef look = widget().builder(context, state_);
  if (state_.focused) look = FocusRing(context, std::move(look), widget().focus_radius);
  return Focus{
      .child =
          MouseRegion{
              .child =
                  GestureDetector{
                      .child = look,
                      .on_tap = on ? std::function<void()>([this] {
                        if (enabled()) widget().on_tap();
                      })
                                   : nullptr,
                      .on_tap_down =
                          on ? std::function<void(const TapDetails&)>([this](const TapDetails&) {
                            // Release and cancel are not tested this way, so the pressed look can
                            // still clear.
                            if (enabled()) SetPressed(true);
                          })
                             : nullptr,
                      .on_tap_up = on ? std::function<void(const TapDetails&)>(
                                            [this](const TapDetails&) { SetPressed(false); })
                                      : nullptr,
                      .on_tap_cancel =
                          on ? std::function<void()>([this] { SetPressed(false); }) : nullptr,
                      .behavior = HitTestBehavior::kOpaque},
              .on_enter = [this] { SetState([this] { state_.hovered = true; }); },
              .on_exit = [this] { SetState([this] { state_.hovered = false; }); }},
      .node = &focus_,
      .on_key =
          [this](const KeyEvent& e) {
            // Only the focused surface itself is activated, never one that keys bubble up to.
            if (e.type != KeyEvent::Type::kDown || !enabled() || !focus_.has_focus()) return false;
            if (e.key != keys::kReturn && e.key != keys::kKeypadEnter && e.key != keys::kSpace) {
              return false;
            }
            widget().on_tap();
            return true;
          },
      .on_focus_change = [this](bool) { SetState(); }};
}

WidgetRef InkWell::Build(BuildContext&) const {
  // The builder outlives this call and may run again when the press state changes, so it keeps its
  // own copy and not a pointer to this.
  const InkWell self = *this;
  return Pressable{.on_tap = on_tap,
                   .builder = [self](BuildContext&, const PressState& s) -> WidgetRef {
                     std::optional<Color> overlay;
                     // Pressed wins over focused and focused over hovered, so a focused control
                     // under the pointer shows focus_color until it is pressed. With none of them
                     // fg stays null and nothing is drawn over the child.
                     if (s.pressed) {
                       overlay = self.highlight_color;
                     } else if (s.focused) {
                       overlay = self.focus_color;
                     } else if (s.hovered && s.enabled) {
                       overlay = self.hover_color;
                     }
                     DecorationRef fg;
                     if (overlay) {
                       fg = BoxDecoration{.color = *overlay, .border_radius = self.border_radius};
                     }
                     return Container{.child = self.child, .foreground_decoration = fg};
                   },
                   .enabled = enabled,
                   .focus_radius = border_radius};
}

}  // namespace lumitrove::ui
