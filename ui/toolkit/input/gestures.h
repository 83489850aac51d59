#pragma once

// Gesture widgets: raw pointer listeners, taps and drags decided in the arena, hover regions,
// keyboard focus, and pressable surfaces whose pressed look always clears.

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "ui/toolkit/input/input.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/tree/time_source.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {

// Who is hit: deferToChild only where a child is hit, opaque anywhere in the box (and nothing
// behind), translucent anywhere in the box while letting what is behind be hit too.
enum class HitTestBehavior { kDeferToChild, kOpaque, kTranslucent };

class RenderPointerListener final : public RenderProxyBox {
 public:
  std::function<void(const PointerEvent&)> on_event;
  HitTestBehavior behavior = HitTestBehavior::kDeferToChild;
  bool HitTest(HitTestResult& result, Offset position) override;
  bool HandleEvent(const PointerEvent& event) override;
};

struct Listener {
  std::function<void(const PointerEvent&)> on_event{};
  WidgetRef child{};
  HitTestBehavior behavior = HitTestBehavior::kDeferToChild;
  Key key{};
  using RenderType = RenderPointerListener;
  void UpdateRenderObject(BuildContext&, RenderPointerListener& r) const {
    r.on_event = on_event;
    r.behavior = behavior;
  }
};

// How far a pointer may move before a tap becomes a drag, in logical pixels.
inline constexpr double kTouchSlop = 18;

struct TapDetails {
  Offset global_position{};
  Offset local_position{};
};

// Taps: down, then up (a tap) or cancel. Every down is followed by exactly one up or cancel,
// whatever else happens (another gesture wins, the pointer is lost, the recognizer goes away).
class TapRecognizer final : public GestureArenaMember {
 public:
  explicit TapRecognizer(TreeHost* host) : host_(host) {}
  ~TapRecognizer() override;
  std::function<void(const TapDetails&)> on_tap_down;
  std::function<void(const TapDetails&)> on_tap_up;
  std::function<void()> on_tap;
  std::function<void()> on_tap_cancel;
  void AddPointer(const PointerEvent& down);
  void HandleEvent(const PointerEvent& event);
  void AcceptGesture(int pointer) override;
  void RejectGesture(int pointer) override;
  // Ends a gesture in progress as cancelled (the widget lost its callbacks, ...).
  void Cancel();

 private:
  void Finish();
  TreeHost* host_{};
  std::optional<int> pointer_{};
  Offset down_position_{}, down_local_{};
  TapDetails up_{};
  bool up_seen_ = false, accepted_ = false;
};

struct DragDetails {
  Offset global_position{};
  Offset delta{};
  // Logical pixels per second, at the end of the drag.
  Offset velocity{};
};

// Drags along one axis (or both): claims the pointer once it moved past the slop.
class DragRecognizer final : public GestureArenaMember {
 public:
  DragRecognizer(TreeHost* host, std::optional<Axis> axis) : host_(host), axis_(axis) {}
  ~DragRecognizer() override;
  std::function<void(const DragDetails&)> on_start;
  std::function<void(const DragDetails&)> on_update;
  std::function<void(const DragDetails&)> on_end;
  std::function<void()> on_cancel;
  void AddPointer(const PointerEvent& down);
  void HandleEvent(const PointerEvent& event);
  void AcceptGesture(int pointer) override;
  void RejectGesture(int pointer) override;

 private:
  Offset Velocity() const;
  TreeHost* host_{};
  std::optional<Axis> axis_{};
  std::optional<int> pointer_{};
  bool accepted_ = false;
  Offset start_{}, last_{}, pending_{};
  std::deque<std::pair<Duration, Offset>> samples_{};
};

class GestureDetectorState;
struct GestureDetector {
  WidgetRef child{};
  std::function<void()> on_tap{};
  std::function<void(const TapDetails&)> on_tap_down{};
  std::function<void(const TapDetails&)> on_tap_up{};
  std::function<void()> on_tap_cancel{};
  // Drags along `drag_axis` (both axes when unset, with any drag callback).
  std::optional<Axis> drag_axis{};
  std::function<void(const DragDetails&)> on_drag_start{};
  std::function<void(const DragDetails&)> on_drag_update{};
  std::function<void(const DragDetails&)> on_drag_end{};
  std::optional<HitTestBehavior> behavior{};
  Key key{};
  using StateType = GestureDetectorState;
};

class GestureDetectorState final : public State<GestureDetector> {
 public:
  void InitState() override;
  void DidUpdateWidget(const GestureDetector& old) override;
  WidgetRef Build(BuildContext& context) override;

 private:
  void Configure();
  std::unique_ptr<TapRecognizer> tap_{};
  std::unique_ptr<DragRecognizer> drag_{};
};

class RenderMouseRegion final : public RenderProxyBox {
 public:
  std::function<void()> on_enter, on_exit;
  std::function<void(Offset)> on_hover;
  bool tracks_hover() const override { return true; }
  bool HandleEvent(const PointerEvent& event) override;

 protected:
  bool HitTestSelf(Offset) const override { return true; }
};

struct MouseRegion {
  WidgetRef child{};
  std::function<void()> on_enter{};
  std::function<void()> on_exit{};
  std::function<void(Offset)> on_hover{};
  Key key{};
  using RenderType = RenderMouseRegion;
  void UpdateRenderObject(BuildContext&, RenderMouseRegion& r) const {
    r.on_enter = on_enter;
    r.on_exit = on_exit;
    r.on_hover = on_hover;
  }
};

class FocusState;
// Attaches a focus node (its own when none is given, which Tab passes by) to the tree; `on_key`
// sees the keys that reach this point while the node or a node below it has the focus.
struct Focus {
  WidgetRef child{};
  FocusNode* node = nullptr;
  std::function<bool(const KeyEvent&)> on_key{};
  bool autofocus = false;
  // Hears the focus come and go with whether the node has it, and the focus's drawing turn on
  // and off while it has it.
  std::function<void(bool)> on_focus_change{};
  Key key{};
  using StateType = FocusState;
};

class FocusState final : public State<Focus> {
 public:
  void InitState() override;
  void DidUpdateWidget(const Focus& old) override;
  void Dispose() override;
  WidgetRef Build(BuildContext&) override { return widget().child; }
  FocusNode& node() { return widget().node ? *widget().node : own_; }
  const std::function<bool(const KeyEvent&)>& on_key() const { return widget().on_key; }

 private:
  void Attach(FocusNode& n);
  void Detach(FocusNode& n);
  FocusNode own_{};
  uint64_t listener_ = 0;
  bool had_focus_ = false;
  bool had_shown_ = false;
};

// A group of choices that the keyboard takes as one stop: Tab enters it at its chosen control
// (the one whose Semantics is checked or selected), else at its first, and the next Tab leaves
// it; the arrow keys move the focus between its controls, and Space or Enter takes one.
struct FocusGroup {
  WidgetRef child{};
  Key key{};
  WidgetRef Build(BuildContext&) const { return child; }
};

// What a pressable surface shows.
struct PressState {
  bool pressed = false;
  bool hovered = false;
  // Has the focus, and the focus is drawn (the keyboard is in use).
  bool focused = false;
  bool enabled = true;
};

class PressableState;
// A tappable surface: taps, Enter and Space when focused, and a look built from its pressed,
// hovered and focused state. The pressed look clears on release, on cancel, when a drag takes
// the pointer and when the surface is disabled mid-press.
struct Pressable {
  std::function<void()> on_tap{};
  std::function<WidgetRef(BuildContext&, const PressState&)> builder{};
  std::function<void(bool)> on_pressed_changed{};
  bool enabled = true;
  // The corners of what the surface draws, which the focus ring follows.
  BorderRadius focus_radius = BorderRadius::Circular(12);
  Key key{};
  using StateType = PressableState;
};

class PressableState final : public State<Pressable> {
 public:
  void DidUpdateWidget(const Pressable& old) override;
  WidgetRef Build(BuildContext& context) override;
  const PressState& press_state() const { return state_; }
  bool enabled() const { return widget().enabled && widget().on_tap; }
  FocusNode& focus() { return focus_; }
  // Runs the tap, as a tap or Enter would (assistive technology asks for it).
  void Activate() {
    if (enabled()) widget().on_tap();
  }

 private:
  void SetPressed(bool pressed);
  PressState state_{};
  FocusNode focus_{};
};

// A pressable box with a highlight over its child while pressed or hovered, clipped to the
// given corners.
struct InkWell {
  WidgetRef child{};
  std::function<void()> on_tap{};
  BorderRadius border_radius{};
  Color highlight_color = Color(0x1F000000);
  Color hover_color = Color(0x0A000000);
  Color focus_color = Color(0x1F000000);
  bool enabled = true;
  Key key{};
  WidgetRef Build(BuildContext& context) const;
};

}  // namespace lumitrove::ui
