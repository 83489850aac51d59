#pragma once

// The lowest layer: render objects lay out under box constraints (constraints go down, sizes
// come up, the parent places the child) and paint onto a Canvas. Layout never paints and
// painting never lays out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/geometry.h"
#include "ui/toolkit/painting/painting.h"

namespace lumitrove::ui {

struct BoxConstraints {
  double min_width = 0;
  double max_width = kInfinity;
  double min_height = 0;
  double max_height = kInfinity;

  static constexpr BoxConstraints Tight(Size s) { return {s.width, s.width, s.height, s.height}; }
  static constexpr BoxConstraints Loose(Size s) { return {0, s.width, 0, s.height}; }
  static BoxConstraints TightFor(std::optional<double> width, std::optional<double> height);

  bool HasBoundedWidth() const { return max_width < kInfinity; }
  bool HasBoundedHeight() const { return max_height < kInfinity; }
  bool IsTight() const { return min_width >= max_width && min_height >= max_height; }
  Size Biggest() const { return Constrain({kInfinity, kInfinity}); }
  Size Smallest() const { return Constrain({0, 0}); }
  BoxConstraints Loosen() const { return {0, max_width, 0, max_height}; }
  BoxConstraints Deflate(const EdgeInsets& e) const;
  // These constraints limited to lie within `outer` (an expand request becomes outer's max).
  BoxConstraints Enforce(const BoxConstraints& outer) const;
  BoxConstraints Tighten(std::optional<double> width, std::optional<double> height) const;
  double ConstrainWidth(double w) const;
  double ConstrainHeight(double h) const;
  Size Constrain(Size s) const { return {ConstrainWidth(s.width), ConstrainHeight(s.height)}; }
  // `s` moved inside these constraints keeping the width-to-height `ratio` where the limits
  // allow; a limit that cannot be met with the ratio wins over it.
  Size ConstrainToRatio(Size s, double ratio) const;
  // The size nearest to `s` that keeps its own aspect ratio (an empty `s` is only clamped).
  Size ConstrainKeepingAspect(Size s) const;
  friend bool operator==(const BoxConstraints&, const BoxConstraints&) = default;
};

enum class FlexFit { kTight, kLoose };

// What a parent keeps on each child: its position and what the parent data widgets
// (Expanded, Flexible, Positioned) told it.
struct ParentData {
  Offset offset{};
  int flex = 0;
  FlexFit fit = FlexFit::kTight;
  std::optional<double> left{}, top{}, right{}, bottom{}, width{}, height{};

  bool IsPositioned() const { return left || top || right || bottom || width || height; }
  friend bool operator==(const ParentData&, const ParentData&) = default;
};

class RenderObject;

struct PointerEvent {
  enum class Type { kDown, kMove, kUp, kCancel, kHover, kEnter, kExit, kScroll };
  Type type = Type::kDown;
  int pointer = 0;
  Offset position{};  // window coordinates
  Offset local{};     // filled in for each target
  Offset delta{};     // movement since the last event of this pointer
  Offset scroll_delta{};
};

// The chain of render objects under a point, innermost first, each with the transform from
// window coordinates into its own.
class HitTestResult {
 public:
  struct Entry {
    RenderObject* target{};
    Matrix to_local{};
  };
  void Add(RenderObject* target) { entries_.push_back({target, transform_}); }
  // Hit tests `child` at a position seen through `child_to_parent`.
  bool AddWithTransform(const Matrix& parent_to_child, Offset position_in_parent,
                        const std::function<bool(HitTestResult&, Offset)>& test);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_{};
  Matrix transform_{};
};

// One painting pass onto one target surface. Tracks what was drawn so a backdrop can tell
// whether what lies beneath it is unchanged since it was last blurred.
class PaintContext {
 public:
  // `backdrops`, when given, collects the device-pixel regions that backdrop filters blur on
  // the target, which a partial repaint must treat as a whole.
  PaintContext(Canvas& canvas, cairo_surface_t* target, std::vector<Rect>* backdrops = nullptr)
      : canvas_(canvas), target_(target), backdrops_(backdrops) {}
  Canvas& canvas() { return canvas_; }
  cairo_surface_t* target() const { return target_; }
  void NoteBackdrop(const Rect& device_region) {
    if (backdrops_) backdrops_->push_back(device_region);
  }
  void PaintChild(RenderObject& child, Offset offset);
  // Recorded by repaint boundaries that composite a cached picture.
  void NoteCachedLayer(uint64_t id, uint64_t version);
  // A signature of everything drawn so far onto the target, or nothing when something was
  // drawn live (outside a cache), which no signature can stand for.
  std::optional<uint64_t> BeneathSignature() const;

 private:
  Canvas& canvas_;
  cairo_surface_t* target_{};
  std::vector<Rect>* backdrops_{};
  uint64_t cached_hash_ = 1469598103934665603ull;
  uint64_t cached_draws_ = 0;
};

class RenderObject {
 public:
  RenderObject() = default;
  virtual ~RenderObject() = default;
  RenderObject(const RenderObject&) = delete;
  RenderObject& operator=(const RenderObject&) = delete;

  // Lays this object out; a no-op when neither the constraints nor anything below changed.
  void Layout(const BoxConstraints& constraints);
  Size size() const { return size_; }
  const BoxConstraints& constraints() const { return constraints_; }
  ParentData& parent_data() { return parent_data_; }
  const ParentData& parent_data() const { return parent_data_; }
  RenderObject* parent() const { return parent_; }
  bool needs_layout() const { return needs_layout_; }
  bool needs_paint() const { return needs_paint_; }

  void MarkNeedsLayout();
  void MarkNeedsPaint();

  virtual void Paint(PaintContext& context, Offset offset);
  // `position` in this object's coordinates.
  virtual bool HitTest(HitTestResult& result, Offset position);
  // Returns whether the event was consumed (only scroll events stop at the first consumer).
  virtual bool HandleEvent(const PointerEvent& event) {
    (void)event;
    return false;
  }
  // Whether this object wants enter, exit and hover events.
  virtual bool tracks_hover() const { return false; }
  // Expires when this object is destroyed, so input routing never reaches a dead target.
  std::weak_ptr<int> liveness() const { return liveness_; }
  virtual void VisitChildren(const std::function<void(RenderObject&)>& visit) const;
  // The element tree hands every render object its children (at most one for single-child
  // objects), in paint order.
  virtual void SetChildren(const std::vector<RenderObject*>& children);
  // The transform from this object's coordinates into `child`'s.
  virtual Matrix ChildTransform(const RenderObject& child) const;
  // The transform from window coordinates into this object's.
  Matrix GlobalToLocal() const;
  // This object's rectangle in window coordinates (ignoring rotations).
  Rect GlobalRect() const;

  // Called on the root when something needs a new frame.
  void set_on_needs_frame(std::function<void()> fn) { on_needs_frame_ = std::move(fn); }
  // Called on the root with where a change can show: the nearest repaint boundary holding the
  // object that changed (null outside every boundary, where it may show anywhere), and whether
  // it needs a new layout (which may move things outside the boundary too).
  void set_on_damage(std::function<void(RenderObject* within, bool layout)> fn) {
    on_damage_ = std::move(fn);
  }
  // Whether a change inside shows only within this object's box (see RenderBoundaryBox).
  virtual bool is_repaint_boundary() const { return false; }
  // How far past its box this object and what it holds paint (shadows, scaled children); by
  // default what its children paint past this box, through their transforms.
  virtual EdgeInsets PaintOutset() const;

 protected:
  virtual void PerformLayout() = 0;
  virtual bool HitTestSelf(Offset position) const {
    (void)position;
    return false;
  }
  virtual bool HitTestChildren(HitTestResult& result, Offset position);
  void set_size(Size s) { size_ = s; }
  // For layouts that move children without relaying them out: a frame that repaints everything.
  void RequestFrame();
  // Tells the root where a change can show (see set_on_damage) and asks for a frame.
  void ReportDamage(bool layout);
  template <typename T>
  bool SetLayoutField(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    MarkNeedsLayout();
    return true;
  }
  template <typename T>
  bool SetPaintField(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    MarkNeedsPaint();
    return true;
  }
  void Adopt(RenderObject* child);

 private:
  friend class PaintContext;
  RenderObject* parent_ = nullptr;
  Size size_{};
  BoxConstraints constraints_{-1, -1, -1, -1};
  ParentData parent_data_{};
  bool needs_layout_ = true;
  bool needs_paint_ = true;
  std::function<void()> on_needs_frame_;
  std::function<void(RenderObject*, bool)> on_damage_;
  std::shared_ptr<int> liveness_ = std::make_shared<int>(0);
};

// One optional child, by default sized like it and painted under it.
class RenderProxyBox : public RenderObject {
 public:
  RenderObject* child() const { return child_; }
  void VisitChildren(const std::function<void(RenderObject&)>& visit) const override;
  void SetChildren(const std::vector<RenderObject*>& children) override;

 protected:
  void PerformLayout() override;
  bool HitTestChildren(HitTestResult& result, Offset position) override;
  void Paint(PaintContext& context, Offset offset) override;

 private:
  RenderObject* child_ = nullptr;
};

// A box whose insides show only within it and its paint outset (it clips or keeps what they
// paint), so the window repaints just that when something inside changes. The window asks
// where it was last painted and where it lies now.
class RenderBoundaryBox : public RenderProxyBox {
 public:
  bool is_repaint_boundary() const final { return true; }
  // Where it was last painted in the window, in whole device pixels (empty until it first is):
  // what a change inside it can have touched.
  const Rect& window_rect() const { return window_rect_; }
  // Its box and paint outset in the window as laid out now, in whole device pixels with a pixel
  // of slack around (a picture lands at a fraction of a pixel).
  Rect WindowRectNow(double device_scale) const;

 protected:
  // Called as it paints.
  void NotePainted(double device_scale) { window_rect_ = WindowRectNow(device_scale); }

 private:
  Rect window_rect_{};
};

class RenderMultiChild : public RenderObject {
 public:
  const std::vector<RenderObject*>& children() const { return children_; }
  // Paints the children in order, passing over those that paint nothing inside the clip: a long
  // list repainted for the strip a scroll brought into view paints only the rows in that strip.
  void Paint(PaintContext& context, Offset offset) override;
  void VisitChildren(const std::function<void(RenderObject&)>& visit) const override;
  void SetChildren(const std::vector<RenderObject*>& children) override;

 private:
  std::vector<RenderObject*> children_{};
};

}  // namespace lumitrove::ui
