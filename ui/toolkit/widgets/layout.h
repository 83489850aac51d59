#pragma once

// Layout widgets: padding, alignment, fixed and fractional sizes, rows and columns with
// flexible children, stacks with positioned children, wrapping flows, aspect ratios,
// transforms and builders that see their constraints.

#include <functional>
#include <optional>
#include <vector>

#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

class RenderPadding final : public RenderProxyBox {
 public:
  EdgeInsets padding{};
  void Set(const EdgeInsets& p) { SetLayoutField(padding, p); }

 protected:
  void PerformLayout() override;
};

class RenderPositionedBox final : public RenderProxyBox {
 public:
  Alignment alignment{};
  std::optional<double> width_factor{}, height_factor{};
  void Set(Alignment a, std::optional<double> wf, std::optional<double> hf) {
    SetLayoutField(alignment, a);
    SetLayoutField(width_factor, wf);
    SetLayoutField(height_factor, hf);
  }

 protected:
  void PerformLayout() override;
};

class RenderConstrainedBox final : public RenderProxyBox {
 public:
  BoxConstraints additional{};
  void Set(const BoxConstraints& c) { SetLayoutField(additional, c); }

 protected:
  void PerformLayout() override;
};

class RenderFractionallySizedBox final : public RenderProxyBox {
 public:
  std::optional<double> width_factor{}, height_factor{};
  Alignment alignment{};
  void Set(std::optional<double> wf, std::optional<double> hf, Alignment a) {
    SetLayoutField(width_factor, wf);
    SetLayoutField(height_factor, hf);
    SetLayoutField(alignment, a);
  }

 protected:
  void PerformLayout() override;
};

class RenderAspectRatio final : public RenderProxyBox {
 public:
  double ratio = 1;
  void Set(double r) { SetLayoutField(ratio, r); }

 protected:
  void PerformLayout() override;
};

enum class Axis { kHorizontal, kVertical };
enum class MainAxisAlignment { kStart, kEnd, kCenter, kSpaceBetween, kSpaceAround, kSpaceEvenly };
enum class CrossAxisAlignment { kStart, kEnd, kCenter, kStretch };
enum class MainAxisSize { kMin, kMax };

class RenderFlex final : public RenderMultiChild {
 public:
  struct Config {
    Axis direction = Axis::kHorizontal;
    MainAxisAlignment main = MainAxisAlignment::kStart;
    CrossAxisAlignment cross = CrossAxisAlignment::kCenter;
    MainAxisSize size = MainAxisSize::kMax;
    double spacing = 0;
    friend bool operator==(const Config&, const Config&) = default;
  };
  Config config{};
  void Set(const Config& c) { SetLayoutField(config, c); }

 protected:
  void PerformLayout() override;
};

enum class StackFit { kLoose, kExpand, kPassthrough };

class RenderStack final : public RenderMultiChild {
 public:
  Alignment alignment = Alignment::TopLeft();
  StackFit fit = StackFit::kLoose;
  bool clip = true;
  // Only this child is painted and hit; all are laid out (so hidden pages keep their state
  // and size).
  std::optional<size_t> index{};
  void Set(Alignment a, StackFit f, bool c, std::optional<size_t> i) {
    SetLayoutField(alignment, a);
    SetLayoutField(fit, f);
    SetPaintField(clip, c);
    SetPaintField(index, i);
  }
  void Paint(PaintContext& context, Offset offset) override;

 protected:
  void PerformLayout() override;
  bool HitTestChildren(HitTestResult& result, Offset position) override;
};

enum class WrapAlignment { kStart, kEnd, kCenter, kSpaceBetween, kSpaceAround, kSpaceEvenly };

class RenderWrap final : public RenderMultiChild {
 public:
  struct Config {
    double spacing = 0;
    double run_spacing = 0;
    WrapAlignment alignment = WrapAlignment::kStart;
    WrapAlignment run_alignment = WrapAlignment::kStart;
    friend bool operator==(const Config&, const Config&) = default;
  };
  Config config{};
  void Set(const Config& c) { SetLayoutField(config, c); }

 protected:
  void PerformLayout() override;
};

class RenderFittedBox final : public RenderProxyBox {
 public:
  BoxFit fit = BoxFit::kContain;
  Alignment alignment{};
  void Set(BoxFit f, Alignment a) {
    SetLayoutField(fit, f);
    SetLayoutField(alignment, a);
  }
  void Paint(PaintContext& context, Offset offset) override;
  Matrix ChildTransform(const RenderObject& child) const override;

 protected:
  void PerformLayout() override;

 private:
  double scale_x_ = 1, scale_y_ = 1;
  Offset shift_{};
};

class RenderTransform final : public RenderProxyBox {
 public:
  Matrix transform{};
  Alignment origin = Alignment::Center();
  void Set(const Matrix& m, Alignment o) {
    SetPaintField(transform, m);
    SetPaintField(origin, o);
  }
  void Paint(PaintContext& context, Offset offset) override;
  Matrix ChildTransform(const RenderObject& child) const override;
  // The transform from this box's coordinates into the child's painted coordinates.
  Matrix Effective() const;
};

class RenderIgnorePointer final : public RenderProxyBox {
 public:
  bool ignoring = true;
  void Set(bool i) { ignoring = i; }
  bool HitTest(HitTestResult& result, Offset position) override {
    return ignoring ? false : RenderProxyBox::HitTest(result, position);
  }
};

struct Padding {
  EdgeInsets padding{};
  WidgetRef child{};
  Key key{};
  using RenderType = RenderPadding;
  void UpdateRenderObject(BuildContext&, RenderPadding& r) const { r.Set(padding); }
};

struct Align {
  Alignment alignment = Alignment::Center();
  std::optional<double> width_factor{};
  std::optional<double> height_factor{};
  WidgetRef child{};
  Key key{};
  using RenderType = RenderPositionedBox;
  void UpdateRenderObject(BuildContext&, RenderPositionedBox& r) const {
    r.Set(alignment, width_factor, height_factor);
  }
};

struct Center {
  WidgetRef child{};
  std::optional<double> width_factor{};
  std::optional<double> height_factor{};
  Key key{};
  WidgetRef Build(BuildContext&) const {
    return Align{.width_factor = width_factor, .height_factor = height_factor, .child = child};
  }
};

// A box of the given width and/or height (each within the parent's constraints); an infinite
// value takes all the room there is.
struct SizedBox {
  std::optional<double> width{};
  std::optional<double> height{};
  WidgetRef child{};
  Key key{};
  using RenderType = RenderConstrainedBox;
  void UpdateRenderObject(BuildContext&, RenderConstrainedBox& r) const {
    r.Set(BoxConstraints::TightFor(width, height));
  }
};

struct ConstrainedBox {
  BoxConstraints constraints{};
  WidgetRef child{};
  Key key{};
  using RenderType = RenderConstrainedBox;
  void UpdateRenderObject(BuildContext&, RenderConstrainedBox& r) const { r.Set(constraints); }
};

struct FractionallySizedBox {
  std::optional<double> width_factor{};
  std::optional<double> height_factor{};
  Alignment alignment = Alignment::Center();
  WidgetRef child{};
  Key key{};
  using RenderType = RenderFractionallySizedBox;
  void UpdateRenderObject(BuildContext&, RenderFractionallySizedBox& r) const {
    r.Set(width_factor, height_factor, alignment);
  }
};

// Width divided by height.
struct AspectRatio {
  double aspect_ratio = 1;
  WidgetRef child{};
  Key key{};
  using RenderType = RenderAspectRatio;
  void UpdateRenderObject(BuildContext&, RenderAspectRatio& r) const { r.Set(aspect_ratio); }
};

// The children side by side along `kAxis`: Row lays them out left to right, Column top to
// bottom.
template <Axis kAxis>
struct Flex {
  std::vector<WidgetRef> children{};
  MainAxisAlignment main_axis_alignment = MainAxisAlignment::kStart;
  CrossAxisAlignment cross_axis_alignment = CrossAxisAlignment::kCenter;
  MainAxisSize main_axis_size = MainAxisSize::kMax;
  double spacing = 0;
  Key key{};
  using RenderType = RenderFlex;
  void UpdateRenderObject(BuildContext&, RenderFlex& r) const {
    r.Set({kAxis, main_axis_alignment, cross_axis_alignment, main_axis_size, spacing});
  }
};
using Row = Flex<Axis::kHorizontal>;
using Column = Flex<Axis::kVertical>;

// A child of a row or column that shares the free room: Expanded fills its share, Flexible
// may stay smaller.
struct Expanded {
  WidgetRef child{};
  int flex = 1;
  Key key{};
  void ApplyParentData(ParentData& d) const {
    d.flex = flex;
    d.fit = FlexFit::kTight;
  }
};

struct Flexible {
  WidgetRef child{};
  int flex = 1;
  FlexFit fit = FlexFit::kLoose;
  Key key{};
  void ApplyParentData(ParentData& d) const {
    d.flex = flex;
    d.fit = fit;
  }
};

struct Spacer {
  int flex = 1;
  Key key{};
  WidgetRef Build(BuildContext&) const {
    return Expanded{.child = SizedBox{.width = 0, .height = 0}, .flex = flex};
  }
};

struct Stack {
  std::vector<WidgetRef> children{};
  Alignment alignment = Alignment::TopLeft();
  StackFit fit = StackFit::kLoose;
  bool clip = true;
  Key key{};
  using RenderType = RenderStack;
  void UpdateRenderObject(BuildContext&, RenderStack& r) const {
    r.Set(alignment, fit, clip, std::nullopt);
  }
};

// A stack that shows one child at a time and keeps the others (and their state) alive.
struct IndexedStack {
  std::vector<WidgetRef> children{};
  size_t index = 0;
  Alignment alignment = Alignment::TopLeft();
  StackFit fit = StackFit::kLoose;
  Key key{};
  using RenderType = RenderStack;
  void UpdateRenderObject(BuildContext&, RenderStack& r) const {
    r.Set(alignment, fit, true, index);
  }
};

// A child of a stack placed by its edges (and/or size) instead of the stack's alignment.
struct Positioned {
  WidgetRef child{};
  std::optional<double> left{}, top{}, right{}, bottom{}, width{}, height{};
  Key key{};
  void ApplyParentData(ParentData& d) const {
    d.left = left;
    d.top = top;
    d.right = right;
    d.bottom = bottom;
    d.width = width;
    d.height = height;
  }
  static Positioned Fill(WidgetRef child) {
    return Positioned{.child = std::move(child), .left = 0, .top = 0, .right = 0, .bottom = 0};
  }
};

struct Wrap {
  std::vector<WidgetRef> children{};
  double spacing = 0;
  double run_spacing = 0;
  WrapAlignment alignment = WrapAlignment::kStart;
  WrapAlignment run_alignment = WrapAlignment::kStart;
  Key key{};
  using RenderType = RenderWrap;
  void UpdateRenderObject(BuildContext&, RenderWrap& r) const {
    r.Set({spacing, run_spacing, alignment, run_alignment});
  }
};

// Scales its child (laid out at its natural size) to fit: contain, cover, scale down, ...
struct FittedBox {
  WidgetRef child{};
  BoxFit fit = BoxFit::kContain;
  Alignment alignment = Alignment::Center();
  Key key{};
  using RenderType = RenderFittedBox;
  void UpdateRenderObject(BuildContext&, RenderFittedBox& r) const { r.Set(fit, alignment); }
};

// Paints (and hit tests) its child through a transform about `origin`; layout is unchanged.
struct Transform {
  WidgetRef child{};
  Matrix transform{};
  Alignment origin = Alignment::Center();
  Key key{};
  using RenderType = RenderTransform;
  void UpdateRenderObject(BuildContext&, RenderTransform& r) const { r.Set(transform, origin); }
  static Transform Scale(double scale, WidgetRef child) {
    return Transform{.child = std::move(child), .transform = Matrix::Scaling(scale, scale)};
  }
  static Transform Translate(Offset by, WidgetRef child) {
    return Transform{.child = std::move(child), .transform = Matrix::Translation(by)};
  }
};

struct IgnorePointer {
  WidgetRef child{};
  bool ignoring = true;
  Key key{};
  using RenderType = RenderIgnorePointer;
  void UpdateRenderObject(BuildContext&, RenderIgnorePointer& r) const { r.Set(ignoring); }
};

class RenderFractionalTranslation final : public RenderProxyBox {
 public:
  Offset fraction{};
  void Set(Offset f) { SetPaintField(fraction, f); }
  void Paint(PaintContext& context, Offset offset) override {
    RenderProxyBox::Paint(context, offset + Shift());
  }
  Matrix ChildTransform(const RenderObject&) const override {
    return Matrix::Translation(Offset{} - Shift());
  }

 private:
  Offset Shift() const { return {fraction.dx * size().width, fraction.dy * size().height}; }
};

// Paints (and hit tests) its child moved by a fraction of its own size.
struct FractionalTranslation {
  Offset fraction{};
  WidgetRef child{};
  Key key{};
  using RenderType = RenderFractionalTranslation;
  void UpdateRenderObject(BuildContext&, RenderFractionalTranslation& r) const { r.Set(fraction); }
};

class RenderOffstage final : public RenderProxyBox {
 public:
  bool offstage = true;
  void Set(bool o) { SetPaintField(offstage, o); }
  void Paint(PaintContext& context, Offset offset) override {
    if (!offstage) RenderProxyBox::Paint(context, offset);
  }
  bool HitTest(HitTestResult& result, Offset position) override {
    return offstage ? false : RenderProxyBox::HitTest(result, position);
  }
};

// Keeps its child laid out (and its state alive) without painting it or letting it be hit.
struct Offstage {
  WidgetRef child{};
  bool offstage = true;
  Key key{};
  using RenderType = RenderOffstage;
  void UpdateRenderObject(BuildContext&, RenderOffstage& r) const { r.Set(offstage); }
};

// Builds its child from a function, giving it a context of its own.
struct Builder {
  std::function<WidgetRef(BuildContext&)> builder{};
  Key key{};
  WidgetRef Build(BuildContext& context) const { return builder(context); }
};

// Builds its child during layout from the constraints it receives (width breakpoints).
struct LayoutBuilder {
  std::function<WidgetRef(BuildContext&, const BoxConstraints&)> builder;
  Key key{};
};

}  // namespace lumitrove::ui
