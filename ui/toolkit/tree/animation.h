#pragma once

// Motion: curves, tickers on the frame clock, animation controllers and implicit animations
// that move from their old value to a new one whenever they are rebuilt with it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/painting/decoration.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/callback_list.h"
#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/tree/time_source.h"
#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::ui {

// A timing curve: the cubic Bézier from (0, 0) to (1, 1) through (x1, y1) and (x2, y2).
struct Curve {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  double Transform(double t) const;
  friend bool operator==(const Curve&, const Curve&) = default;
};

namespace curves {
inline constexpr Curve kLinear{0, 0, 1, 1};
inline constexpr Curve kEaseIn{0.42, 0, 1, 1};
inline constexpr Curve kEaseOut{0, 0, 0.58, 1};
inline constexpr Curve kEaseInOut{0.42, 0, 0.58, 1};
inline constexpr Curve kEaseInCubic{0.55, 0.055, 0.675, 0.19};
inline constexpr Curve kEaseOutCubic{0.215, 0.61, 0.355, 1};
}  // namespace curves

// Calls back once per frame with the time since Start, until stopped.
class Ticker {
 public:
  Ticker(TreeHost* host, std::function<void(Duration)> on_tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  void Start();
  void Stop();
  bool active() const { return active_; }

 private:
  void Schedule();
  TreeHost* host_{};
  std::weak_ptr<int> host_alive_{};
  std::function<void(Duration)> on_tick_;
  bool active_ = false;
  std::optional<Duration> start_{};
  uint64_t callback_ = 0;
};

enum class AnimationStatus { kDismissed, kForward, kReverse, kCompleted };

// A value moving between 0 and 1 (or any target) over a duration, driven by the frame clock of
// the tree it was made in. Owned by a state: made in InitState, released with it.
class AnimationController final : public ChangeNotifier {
 public:
  AnimationController(BuildContext& context, Duration duration, double value = 0);
  ~AnimationController() override;

  double value() const { return value_; }
  void set_value(double v);
  AnimationStatus status() const { return status_; }
  bool is_animating() const { return ticker_.active(); }
  Duration duration() const { return duration_; }
  void set_duration(Duration d) { duration_ = d; }

  void Forward(std::optional<double> from = std::nullopt);
  void Reverse(std::optional<double> from = std::nullopt);
  // Moves to `target` over `duration` (the remaining share of the controller's duration when
  // not given) along `curve`.
  void AnimateTo(double target, std::optional<Duration> duration = std::nullopt,
                 Curve curve = curves::kLinear);
  // Runs forward again and again (back and forth with `reverse`) until stopped.
  void Repeat(bool reverse = false);
  void Stop();
  uint64_t AddStatusListener(std::function<void(AnimationStatus)> listener);

 private:
  void Run(double target, Duration duration, Curve curve, AnimationStatus moving);
  void Tick(Duration elapsed);
  void SetStatus(AnimationStatus s);

  Ticker ticker_;
  Duration duration_{};
  double value_{};
  AnimationStatus status_ = AnimationStatus::kDismissed;
  double from_ = 0, to_ = 0;
  Duration run_duration_{0};
  Curve curve_ = curves::kLinear;
  bool repeat_ = false, repeat_reverse_ = false;
  CallbackList<AnimationStatus> status_listeners_;
};

// Values the implicit animations move between.
double Lerp(double a, double b, double t);
Color Lerp(Color a, Color b, double t);
Size Lerp(Size a, Size b, double t);
Offset Lerp(Offset a, Offset b, double t);
EdgeInsets Lerp(const EdgeInsets& a, const EdgeInsets& b, double t);
BorderRadius Lerp(const BorderRadius& a, const BorderRadius& b, double t);
BoxDecoration Lerp(const BoxDecoration& a, const BoxDecoration& b, double t);
std::optional<double> Lerp(const std::optional<double>& a, const std::optional<double>& b,
                           double t);

template <typename T>
class AnimatedValueState;

// Rebuilds `builder` with a value that moves to `value` over `duration` whenever the widget is
// rebuilt with a different one (it starts at the first value it is given).
template <typename T>
struct AnimatedValue {
  T value{};
  Duration duration{};
  Curve curve = curves::kLinear;
  std::function<WidgetRef(BuildContext&, const T&)> builder{};
  Key key{};
  using StateType = AnimatedValueState<T>;
};

template <typename T>
class AnimatedValueState final : public State<AnimatedValue<T>> {
 public:
  void InitState() override {
    controller_ =
        std::make_unique<AnimationController>(this->context(), this->widget().duration, 1);
    begin_ = end_ = this->widget().value;
    listener_ = controller_->AddListener([this] { this->SetState(); });
  }
  void DidUpdateWidget(const AnimatedValue<T>& old) override {
    controller_->set_duration(this->widget().duration);
    if (this->widget().value == end_) return;
    begin_ = Current();
    end_ = this->widget().value;
    controller_->Forward(0);
    (void)old;
  }
  void Dispose() override {
    controller_->RemoveListener(listener_);
    controller_.reset();
  }
  WidgetRef Build(BuildContext& context) override {
    return this->widget().builder(context, Current());
  }
  T Current() const {
    const double t = this->widget().curve.Transform(controller_->value());
    return t >= 1 ? end_ : Lerp(begin_, end_, t);
  }

 private:
  std::unique_ptr<AnimationController> controller_{};
  uint64_t listener_ = 0;
  T begin_{}, end_{};
};

struct AnimatedOpacity {
  double opacity = 1;
  Duration duration{};
  WidgetRef child{};
  Curve curve = curves::kLinear;
  Key key{};
  WidgetRef Build(BuildContext&) const;
};

// Scales its child about its centre.
struct AnimatedScale {
  double scale = 1;
  Duration duration{};
  WidgetRef child{};
  Curve curve = curves::kLinear;
  Key key{};
  WidgetRef Build(BuildContext&) const;
};

// Shifts its child by a fraction of its size.
struct AnimatedSlide {
  Offset offset{};
  Duration duration{};
  WidgetRef child{};
  Curve curve = curves::kLinear;
  Key key{};
  WidgetRef Build(BuildContext&) const;
};

// A container whose size, padding and decoration (colour, gradient colours, border, corners,
// shadows) move to their new values.
struct AnimatedContainer {
  Duration duration{};
  WidgetRef child{};
  std::optional<double> width{};
  std::optional<double> height{};
  EdgeInsets padding{};
  std::optional<Alignment> alignment{};
  BoxDecoration decoration{};
  Curve curve = curves::kLinear;
  Key key{};
  WidgetRef Build(BuildContext&) const;
};

class AnimatedSwitcherState;
// Cross-fades from the old child to a new one whenever the child's type or key changes.
struct AnimatedSwitcher {
  WidgetRef child{};
  Duration duration{};
  Curve switch_in_curve = curves::kLinear;
  Curve switch_out_curve = curves::kLinear;
  Key key{};
  using StateType = AnimatedSwitcherState;
};

class AnimatedSwitcherState final : public State<AnimatedSwitcher> {
 public:
  void InitState() override;
  void DidUpdateWidget(const AnimatedSwitcher& old) override;
  void Dispose() override;
  WidgetRef Build(BuildContext& context) override;

 private:
  struct Entry {
    WidgetRef child{};
    std::unique_ptr<AnimationController> controller{};
    uint64_t serial{};
  };
  void AddEntry(const WidgetRef& child, bool animate);
  std::vector<std::unique_ptr<Entry>> entries_{};
  uint64_t serial_ = 0;
};

}  // namespace lumitrove::ui
