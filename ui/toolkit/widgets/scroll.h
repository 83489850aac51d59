#pragma once

// Scrolling: a controller for the offset, a viewport that clips and shifts its content and
// paints a scroll bar, drag and wheel input, and flings that slow down to a stop.

#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/cairo_util.h"
#include "ui/toolkit/tree/animation.h"
#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {

class ScrollController final : public ChangeNotifier {
 public:
  explicit ScrollController(double initial_offset = 0) : offset_(initial_offset) {}
  ~ScrollController() override;
  double offset() const { return offset_; }
  double max_extent() const { return max_extent_; }
  double viewport_extent() const { return viewport_extent_; }
  // Moves at once, within 0 .. max_extent.
  void JumpTo(double offset);
  // Moves over `duration` along `curve` on the frame clock of the attached view.
  void AnimateTo(double offset, Duration duration, Curve curve = curves::kEaseOut);
  // Continues a drag at `velocity` (pixels per second), slowing down by friction.
  void Fling(double velocity);
  void StopMotion();
  bool is_moving() const { return ticker_ && ticker_->active(); }

  // Set by the viewport at layout.
  void SetExtents(TreeHost* host, double max_extent, double viewport_extent);
  // Expires with the controller, so a viewport outliving it never reaches back into it.
  std::weak_ptr<int> liveness() const { return alive_; }

 private:
  void Start(std::function<std::optional<double>(double seconds)> motion);
  double offset_{};
  double max_extent_ = 0;
  double viewport_extent_ = 0;
  TreeHost* host_ = nullptr;
  std::unique_ptr<Ticker> ticker_{};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

enum class ScrollPhysics { kClamping, kNever };

// Clips its content to its box and shifts it by the scroll offset, in whole device pixels. It
// keeps a picture of the content as it shows in the box: a scroll moves those pixels and paints
// only the strip that comes into view, and a change inside the content is painted again within
// the region the frame repaints (which holds every change). Content that blurs what lies
// beneath it must see the window, so it is painted live instead.
class RenderViewport final : public RenderBoundaryBox {
 public:
  ~RenderViewport() override;
  void Set(ScrollController* controller, Axis axis, ScrollPhysics physics, Color scrollbar,
           double trailing_fade, TreeHost* host);
  void Paint(PaintContext& context, Offset offset) override;
  Matrix ChildTransform(const RenderObject& child) const override;
  bool HandleEvent(const PointerEvent& event) override;
  // The content is clipped to the box.
  EdgeInsets PaintOutset() const override { return {}; }
  // How many device pixels of content were painted into the picture so far.
  uint64_t painted_pixels() const { return painted_pixels_; }

 protected:
  void PerformLayout() override;
  bool HitTestSelf(Offset) const override { return true; }

 private:
  Offset Shift() const;
  // Where the content fades out towards the far edge: `band` at the alpha of `alpha`, the
  // rest of the box, `solid`, as it is.
  struct EdgeFade {
    Rect solid;
    Rect band;
    PatternPtr alpha;
  };
  // Paints the content through the picture; false when it must be painted live.
  bool PaintThroughPicture(PaintContext& context, Offset offset, const EdgeFade* fade);
  // The fade while more of the content lies beyond the far edge.
  std::optional<EdgeFade> TrailingFade(Offset offset) const;
  ScrollController* controller_ = nullptr;
  std::weak_ptr<int> controller_alive_{};
  uint64_t listener_ = 0;
  Axis axis_ = Axis::kVertical;
  ScrollPhysics physics_ = ScrollPhysics::kClamping;
  Color scrollbar_{};
  double trailing_fade_ = 0;
  TreeHost* host_ = nullptr;
  double device_scale_ = 1;
  bool live_ = false;
  SurfacePtr picture_{};
  std::vector<double> picture_key_{};
  // The content's shift (in device pixels) the picture shows.
  int picture_dx_ = 0, picture_dy_ = 0;
  uint64_t version_ = 0;
  uint64_t painted_pixels_ = 0;
};

class ScrollViewState;
// One child that scrolls along `axis` when it is longer than the room: dragged, wheeled,
// flung, with a scroll bar while it overflows.
struct SingleChildScrollView {
  WidgetRef child{};
  ScrollController* controller = nullptr;
  EdgeInsets padding{};
  Axis axis = Axis::kVertical;
  ScrollPhysics physics = ScrollPhysics::kClamping;
  Color scrollbar_color = Color(0x66808080);
  // How far before the far edge the content starts to fade out while more of it lies beyond,
  // so that a row the edge cuts through reads as going on rather than as broken off.
  double trailing_fade = 0;
  Key key{};
  using StateType = ScrollViewState;
};

class ScrollViewState final : public State<SingleChildScrollView> {
 public:
  WidgetRef Build(BuildContext& context) override;
  ScrollController& controller() { return widget().controller ? *widget().controller : own_; }

 private:
  ScrollController own_{};
};

// A scrolling column of children, stretched to the width.
struct ListView {
  std::vector<WidgetRef> children{};
  ScrollController* controller = nullptr;
  EdgeInsets padding{};
  double spacing = 0;
  ScrollPhysics physics = ScrollPhysics::kClamping;
  double trailing_fade = 0;
  Key key{};
  WidgetRef Build(BuildContext&) const {
    return SingleChildScrollView{
        .child = Column{.children = children,
                        .cross_axis_alignment = CrossAxisAlignment::kStretch,
                        .main_axis_size = MainAxisSize::kMin,
                        .spacing = spacing},
        .controller = controller,
        .padding = padding,
        .physics = physics,
        .trailing_fade = trailing_fade};
  }
};

}  // namespace lumitrove::ui
