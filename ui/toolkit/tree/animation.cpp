/*
 * Turns the host's frame callbacks into motion: a ticker gives the time since its start, a
 * controller maps that through a curve to a value, and its listeners rebuild widgets from it.
 * Forward, Reverse, AnimateTo and Repeat all end in Run, which fixes start, target and length
 * before the ticker starts; Tick then reads them on each frame. The Lerp overloads mix two values
 * field by field for the implicit widgets, which give an AnimatedValue a builder to call with the
 * current mix. The switcher keeps one controller per child instead and drops a child after its
 * controller has run back to 0.
 */
#include "ui/toolkit/tree/animation.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {

// Both axes of the curve depend on a hidden parameter m, so m is searched for until x equals t,
// and only then is y read. For kEaseIn at 0.5, m comes out near 0.374 and the result is about
// 0.315.
double Curve::Transform(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  // The ends are returned exactly, with no search error, so a finished animation lands on exactly
  // 1; AnimatedValueState::Current tests for that.
  if (t == 0 || t == 1) return t;
  // With equal x and y control values both axes are the same polynomial, so y is t. kLinear leaves
  // here.
  if (x1 == y1 && x2 == y2) return t;  // straight line
  auto bezier = [](double a, double b, double m) {
    return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
  };
  // The curve parameter whose x is t, by bisection (x is monotonic on [0, 1]).
  double lo = 0, hi = 1, m = t;
  // Forty halvings narrow the range to about 1e-12; the tolerance usually ends the loop sooner.
  // Halving works only while x rises with m, which holds for x1 and x2 within 0 to 1.
  for (int i = 0; i < 40; ++i) {
    m = (lo + hi) / 2;
    const double x = bezier(x1, x2, m);
    if (std::abs(x - t) < 1e-7) break;
    if (x < t) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return bezier(y1, y2, m);
}

// The weak liveness token tells later calls whether the raw host pointer may still be used, since
// a ticker can outlive its tree. With a null host the ticker can be started but never ticks.
Ticker::Ticker(TreeHost* host, std::function<void(Duration)> on_tick)
    : host_(host), on_tick_(std::move(on_tick)) {
  if (host_) host_alive_ = host_->liveness();
}

// A queued frame callback holds this pointer, so it has to be cancelled before the ticker goes.
Ticker::~Ticker() { Stop(); }

// Starting an active ticker does nothing, so the elapsed time is not reset. To restart from zero,
// call Stop first, as AnimationController::Run does.
void Ticker::Start() {
  if (active_) return;
  active_ = true;
  start_.reset();
  Schedule();
}

void Ticker::Stop() {
  if (!active_) return;
  active_ = false;
  if (host_ && callback_ && !host_alive_.expired()) host_->CancelFrameCallback(callback_);
  callback_ = 0;
}

// A frame callback fires once, so each frame books the next one. An id of 0 in callback_ means
// that none is pending.
void Ticker::Schedule() {
  if (!host_ || host_alive_.expired()) return;
  callback_ = host_->AddFrameCallback([this](Duration frame_time) {
    callback_ = 0;
    if (!active_) return;
    // The first frame after Start is time zero, so an animation never skips its beginning.
    if (!start_) start_ = frame_time;
    // Booked before on_tick_ runs, so that a Stop made inside the tick finds the pending id and
    // cancels it. In the other order a finished animation would still ask for one more frame.
    Schedule();
    on_tick_(frame_time - *start_);
  });
}

// The status is set directly, so no listener hears of the initial one. A start value of 1 counts
// as completed, and a lower one as dismissed.
AnimationController::AnimationController(BuildContext& context, Duration duration, double value)
    : ticker_(context.host(), [this](Duration elapsed) { Tick(elapsed); }),
      duration_(duration),
      value_(std::clamp(value, 0.0, 1.0)) {
  status_ = value_ >= 1 ? AnimationStatus::kCompleted : AnimationStatus::kDismissed;
}

AnimationController::~AnimationController() { ticker_.Stop(); }

// Jumps without animating and ends any run or repeat. Value listeners are called before status
// listeners.
void AnimationController::set_value(double v) {
  ticker_.Stop();
  repeat_ = false;
  value_ = std::clamp(v, 0.0, 1.0);
  NotifyListeners();
  SetStatus(value_ >= 1 ? AnimationStatus::kCompleted : AnimationStatus::kDismissed);
}

// Takes only the share of the duration that is left, so speed stays constant: with 520 ms and a
// value of 0.75 the run lasts 130 ms. The value is set from `from` first because that share
// depends on it.
void AnimationController::Forward(std::optional<double> from) {
  if (from) value_ = std::clamp(*from, 0.0, 1.0);
  repeat_ = false;
  Run(1, Duration(static_cast<Duration::rep>(duration_.count() * (1 - value_))), curves::kLinear,
      AnimationStatus::kForward);
}

void AnimationController::Reverse(std::optional<double> from) {
  if (from) value_ = std::clamp(*from, 0.0, 1.0);
  repeat_ = false;
  Run(0, Duration(static_cast<Duration::rep>(duration_.count() * value_)), curves::kLinear,
      AnimationStatus::kReverse);
}

// A given duration is used whole; otherwise it scales with distance, so 0.2 to 0.7 on a 520 ms
// controller takes 260 ms.
void AnimationController::AnimateTo(double target, std::optional<Duration> duration, Curve curve) {
  target = std::clamp(target, 0.0, 1.0);
  repeat_ = false;
  const Duration d =
      duration
          ? *duration
          : Duration(static_cast<Duration::rep>(duration_.count() * std::abs(target - value_)));
  Run(target, d, curve, target >= value_ ? AnimationStatus::kForward : AnimationStatus::kReverse);
}

void AnimationController::Repeat(bool reverse) {
  repeat_ = true;
  repeat_reverse_ = reverse;
  // The first leg covers just the distance left to 1. Tick starts the later legs with the full
  // duration.
  Run(1, Duration(static_cast<Duration::rep>(duration_.count() * (1 - value_))), curves::kLinear,
      AnimationStatus::kForward);
  repeat_ = true;
}

// Freezes the value where it is. The status is left alone too, and no listener is called.
void AnimationController::Stop() {
  repeat_ = false;
  ticker_.Stop();
}

void AnimationController::Run(double target, Duration duration, Curve curve,
                              AnimationStatus moving) {
  // Ticker::Start ignores an active ticker, so without this stop a new run would inherit the old
  // run's elapsed time.
  ticker_.Stop();
  from_ = value_;
  to_ = target;
  run_duration_ = duration;
  curve_ = curve;
  // With no time or no distance the run settles at once, which also keeps a zero run_duration_
  // from reaching the division in Tick.
  if (duration.count() <= 0 || from_ == to_) {
    value_ = to_;
    NotifyListeners();
    SetStatus(to_ >= 1 ? AnimationStatus::kCompleted : AnimationStatus::kDismissed);
    return;
  }
  SetStatus(moving);
  ticker_.Start();
}

// At 260 of 520 ms t is 0.5, so a linear run from 0.2 to 0.8 stands at 0.5. The clamp holds a late
// frame at the target.
void AnimationController::Tick(Duration elapsed) {
  const double t =
      std::clamp(static_cast<double>(elapsed.count()) / run_duration_.count(), 0.0, 1.0);
  value_ = from_ + (to_ - from_) * curve_.Transform(t);
  if (t >= 1) {
    // Assigned outright so that rounding in the mix can't leave the value just short of the
    // target.
    value_ = to_;
    ticker_.Stop();
    NotifyListeners();
    if (repeat_) {
      // With reverse, arriving at 1 turns back and arriving at 0 turns forward. Without it the
      // value drops to 0 for another lap, after listeners have seen the 1.
      const bool back = repeat_reverse_ && to_ >= 1;
      if (!repeat_reverse_) value_ = 0;
      Run(back ? 0 : 1, duration_, curves::kLinear,
          back ? AnimationStatus::kReverse : AnimationStatus::kForward);
      repeat_ = true;
      return;
    }
    SetStatus(to_ >= 1 ? AnimationStatus::kCompleted : AnimationStatus::kDismissed);
    return;
  }
  NotifyListeners();
}

// An unchanged status is not announced, so a plain repeat, which stays kForward, tells status
// listeners nothing at each lap.
void AnimationController::SetStatus(AnimationStatus s) {
  if (s == status_) return;
  status_ = s;
  status_listeners_.Notify(s);
}

uint64_t AnimationController::AddStatusListener(std::function<void(AnimationStatus)> listener) {
  return status_listeners_.Add(std::move(listener));
}

// t is not clamped, so a value outside 0 to 1 extrapolates.
double Lerp(double a, double b, double t) { return a + (b - a) * t; }
Color Lerp(Color a, Color b, double t) { return Color::Lerp(a, b, t); }
Size Lerp(Size a, Size b, double t) {
  return {Lerp(a.width, b.width, t), Lerp(a.height, b.height, t)};
}
Offset Lerp(Offset a, Offset b, double t) { return {Lerp(a.dx, b.dx, t), Lerp(a.dy, b.dy, t)}; }
EdgeInsets Lerp(const EdgeInsets& a, const EdgeInsets& b, double t) {
  return {Lerp(a.left, b.left, t), Lerp(a.top, b.top, t), Lerp(a.right, b.right, t),
          Lerp(a.bottom, b.bottom, t)};
}
BorderRadius Lerp(const BorderRadius& a, const BorderRadius& b, double t) {
  auto r = [t](Radius x, Radius y) { return Radius{Lerp(x.x, y.x, t), Lerp(x.y, y.y, t)}; };
  return {r(a.top_left, b.top_left), r(a.top_right, b.top_right), r(a.bottom_right, b.bottom_right),
          r(a.bottom_left, b.bottom_left)};
}
// With one side empty there is no number to mix, so the result switches halfway: a width going
// from unset to 100 stays unset until t reaches 0.5.
std::optional<double> Lerp(const std::optional<double>& a, const std::optional<double>& b,
                           double t) {
  if (a && b) return Lerp(*a, *b, t);
  return t < 0.5 ? a : b;
}

BoxDecoration Lerp(const BoxDecoration& a, const BoxDecoration& b, double t) {
  // Starting from a copy of the nearer side makes whatever isn't mixed below switch at the halfway
  // point.
  BoxDecoration d = t < 0.5 ? a : b;
  // A missing colour (or shadow, or border) fades from or to the other's, made transparent.
  if (a.color || b.color) {
    const Color ca = a.color.value_or(b.color->WithAlpha(0));
    const Color cb = b.color.value_or(a.color->WithAlpha(0));
    d.color = Color::Lerp(ca, cb, t);
  }
  // Colours are paired by index, so both gradients need the same type and colour count. Otherwise
  // the copied gradient stands and switches halfway.
  if (a.gradient && b.gradient && a.gradient->type == b.gradient->type &&
      a.gradient->colors.size() == b.gradient->colors.size()) {
    d.gradient = t < 0.5 ? *a.gradient : *b.gradient;
    for (size_t i = 0; i < d.gradient->colors.size(); ++i) {
      d.gradient->colors[i] = Color::Lerp(a.gradient->colors[i], b.gradient->colors[i], t);
    }
  }
  if (a.border || b.border) {
    auto side = [t](const BorderSide& x, const BorderSide& y) {
      return BorderSide{Color::Lerp(x.color, y.color, t), Lerp(x.width, y.width, t)};
    };
    const Border ba = a.border.value_or(Border::All(b.border->top.color.WithAlpha(0), 0));
    const Border bb = b.border.value_or(Border::All(a.border->top.color.WithAlpha(0), 0));
    d.border = Border{side(ba.top, bb.top), side(ba.right, bb.right), side(ba.bottom, bb.bottom),
                      side(ba.left, bb.left)};
  }
  d.border_radius = Lerp(a.border_radius, b.border_radius, t);
  // Shadows are paired by index up to the longer list. One without a partner is paired with itself
  // made transparent, so it fades in place: going from one shadow to three fades in the last two.
  const size_t n = std::max(a.shadows.size(), b.shadows.size());
  d.shadows.clear();
  for (size_t i = 0; i < n; ++i) {
    BoxShadow sa = i < a.shadows.size() ? a.shadows[i] : b.shadows[i];
    BoxShadow sb = i < b.shadows.size() ? b.shadows[i] : a.shadows[i];
    if (i >= a.shadows.size()) sa.color = sa.color.WithAlpha(0);
    if (i >= b.shadows.size()) sb.color = sb.color.WithAlpha(0);
    d.shadows.push_back({Color::Lerp(sa.color, sb.color, t), Lerp(sa.offset, sb.offset, t),
                         Lerp(sa.blur_radius, sb.blur_radius, t),
                         Lerp(sa.spread_radius, sb.spread_radius, t),
                         t < 0.5 ? sa.inset : sb.inset});
  }
  return d;
}

WidgetRef AnimatedOpacity::Build(BuildContext&) const {
  // The builder outlives this call, so it holds its own reference to the child rather than this
  // widget. Each tick wraps that same child again.
  WidgetRef c = child;
  return AnimatedValue<double>{.value = opacity,
                               .duration = duration,
                               .curve = curve,
                               .builder = [c](BuildContext&, const double& v) -> WidgetRef {
                                 return Opacity{.opacity = v, .child = c};
                               }};
}

WidgetRef AnimatedScale::Build(BuildContext&) const {
  WidgetRef c = child;
  return AnimatedValue<double>{.value = scale,
                               .duration = duration,
                               .curve = curve,
                               .builder = [c](BuildContext&, const double& v) -> WidgetRef {
                                 return Transform::Scale(v, c);
                               }};
}

namespace {

// Grouping these lets one controller move them in step. AnimatedValueState uses the equality to
// decide whether a rebuild brings a new target.
struct ContainerLook {
  std::optional<double> width, height;
  EdgeInsets padding;
  BoxDecoration decoration;
  friend bool operator==(const ContainerLook&, const ContainerLook&) = default;
};

ContainerLook Lerp(const ContainerLook& a, const ContainerLook& b, double t) {
  // The qualifier is needed: plain lookup stops at this overload, and the optional numbers bring
  // in only namespace std.
  return {ui::Lerp(a.width, b.width, t), ui::Lerp(a.height, b.height, t),
          ui::Lerp(a.padding, b.padding, t), ui::Lerp(a.decoration, b.decoration, t)};
}

}  // namespace

WidgetRef AnimatedSlide::Build(BuildContext&) const {
  WidgetRef c = child;
  return AnimatedValue<Offset>{.value = offset,
                               .duration = duration,
                               .curve = curve,
                               .builder = [c](BuildContext&, const Offset& v) -> WidgetRef {
                                 return FractionalTranslation{.fraction = v, .child = c};
                               }};
}

WidgetRef AnimatedContainer::Build(BuildContext&) const {
  WidgetRef c = child;
  // Captured beside the child and not part of ContainerLook, so a new alignment applies at once
  // instead of moving.
  const std::optional<Alignment> align = alignment;
  return AnimatedValue<ContainerLook>{
      .value = {width, height, padding, decoration},
      .duration = duration,
      .curve = curve,
      .builder = [c, align](BuildContext&, const ContainerLook& v) -> WidgetRef {
        return Container{.child = c,
                         .width = v.width,
                         .height = v.height,
                         .padding = v.padding,
                         .alignment = align,
                         .decoration = v.decoration};
      }};
}

// The first child starts with its controller at 1 and so appears without a fade.
void AnimatedSwitcherState::InitState() { AddEntry(widget().child, false); }

void AnimatedSwitcherState::AddEntry(const WidgetRef& child, bool animate) {
  auto entry = std::make_unique<Entry>();
  entry->child = child;
  entry->serial = ++serial_;
  entry->controller =
      std::make_unique<AnimationController>(context(), widget().duration, animate ? 0 : 1);
  entry->controller->AddListener([this] { SetState(); });
  Entry* raw = entry.get();
  // The raw pointer serves only to identify the entry in the erase below and is never
  // dereferenced.
  entry->controller->AddStatusListener([this, raw](AnimationStatus s) {
    if (s != AnimationStatus::kDismissed) return;
    // Removed after this frame's callbacks, never from inside its own controller's tick.
    context().host()->AddPostFrameCallback([this, raw] {
      if (!mounted()) return;
      SetState([this, raw] {
        std::erase_if(entries_, [raw](const auto& e) { return e.get() == raw; });
      });
    });
  });
  if (animate) entry->controller->Forward();
  entries_.push_back(std::move(entry));
}

// Only the newest entry is compared. Going from A to B and back to A in mid-fade therefore adds a
// new entry for A rather than reviving the one still leaving.
void AnimatedSwitcherState::DidUpdateWidget(const AnimatedSwitcher&) {
  Entry* current = entries_.empty() ? nullptr : entries_.back().get();
  const WidgetRef& next = widget().child;
  if (current && (CanUpdate(current->child, next) || (!current->child && !next))) {
    current->child = next;
    return;
  }
  if (current) current->controller->Reverse();
  AddEntry(next, true);
}

// Destroying the controllers stops their tickers, which cancels their pending frames.
void AnimatedSwitcherState::Dispose() { entries_.clear(); }

WidgetRef AnimatedSwitcherState::Build(BuildContext&) {
  std::vector<WidgetRef> layers;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    // An empty child keeps its entry but yields no layer, so content can fade to or from nothing.
    if (!e.child) continue;
    const bool incoming = i + 1 == entries_.size();
    // An outgoing controller at 0.75 is a quarter of the way out, so the out curve is read at 0.25
    // and its result taken from 1.
    const double v = e.controller->value();
    // The outgoing child fades along the out curve as its controller runs back to 0. Keyed
    // by serial so that each child keeps its element while others come and go.
    const double opacity = incoming ? widget().switch_in_curve.Transform(v)
                                    : 1 - widget().switch_out_curve.Transform(1 - v);
    layers.push_back(
        Opacity{.opacity = opacity, .child = e.child, .key = std::to_string(e.serial)});
  }
  return Stack{.children = layers, .alignment = Alignment::Center()};
}

}  // namespace lumitrove::ui
