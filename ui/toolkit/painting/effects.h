#pragma once

// Painting widgets: decorated boxes and containers, clips, opacity, a backdrop blur, custom
// painters and repaint boundaries.

#include <functional>
#include <memory>
#include <optional>

#include "ui/toolkit/painting/decoration.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {

enum class DecorationPosition { kBackground, kForeground };

class RenderDecoratedBox final : public RenderProxyBox {
 public:
  ~RenderDecoratedBox() override;
  void Set(const DecorationRef& decoration, DecorationPosition position);
  void Paint(PaintContext& context, Offset offset) override;
  EdgeInsets PaintOutset() const override;

 protected:
  bool HitTestSelf(Offset position) const override;

 private:
  DecorationRef decoration_{};
  DecorationPosition position_ = DecorationPosition::kBackground;
  std::unique_ptr<BoxPainter> painter_{};
};

struct DecoratedBox {
  DecorationRef decoration{};
  WidgetRef child{};
  DecorationPosition position = DecorationPosition::kBackground;
  Key key{};
  using RenderType = RenderDecoratedBox;
  void UpdateRenderObject(BuildContext&, RenderDecoratedBox& r) const {
    r.Set(decoration, position);
  }
};

enum class Clip { kNone, kHardEdge, kAntiAlias };

// The usual composite of size, constraints, margin, padding, alignment, colour or decoration.
struct Container {
  WidgetRef child{};
  std::optional<double> width{};
  std::optional<double> height{};
  std::optional<BoxConstraints> constraints{};
  EdgeInsets margin{};
  EdgeInsets padding{};
  std::optional<Alignment> alignment{};
  std::optional<Color> color{};
  DecorationRef decoration{};
  DecorationRef foreground_decoration{};
  Clip clip = Clip::kNone;
  Key key{};
  WidgetRef Build(BuildContext& context) const;
};

class RenderClip final : public RenderProxyBox {
 public:
  enum class Shape { kRect, kRRect, kPath };
  void Set(Shape shape, const BorderRadius& radius, std::function<Path(Size)> clipper,
           bool anti_alias);
  void Paint(PaintContext& context, Offset offset) override;
  // Nothing past the box, unless a clip path reaches out of it.
  EdgeInsets PaintOutset() const override;

 private:
  Path ClipFor(Offset offset) const;
  Shape shape_ = Shape::kRect;
  BorderRadius radius_{};
  std::function<Path(Size)> clipper_;
  bool anti_alias_ = true;
};

struct ClipRect {
  WidgetRef child{};
  Key key{};
  using RenderType = RenderClip;
  void UpdateRenderObject(BuildContext&, RenderClip& r) const {
    r.Set(RenderClip::Shape::kRect, {}, nullptr, false);
  }
};

struct ClipRRect {
  BorderRadius border_radius{};
  WidgetRef child{};
  bool anti_alias = true;
  Key key{};
  using RenderType = RenderClip;
  void UpdateRenderObject(BuildContext&, RenderClip& r) const {
    r.Set(RenderClip::Shape::kRRect, border_radius, nullptr, anti_alias);
  }
};

// Clips to the path that `clipper` makes for the box's size.
struct ClipPath {
  std::function<Path(Size)> clipper;
  WidgetRef child{};
  bool anti_alias = true;
  Key key{};
  using RenderType = RenderClip;
  void UpdateRenderObject(BuildContext&, RenderClip& r) const {
    r.Set(RenderClip::Shape::kPath, {}, clipper, anti_alias);
  }
};

class RenderOpacity final : public RenderProxyBox {
 public:
  double opacity = 1;
  void Set(double o) { SetPaintField(opacity, o); }
  void Paint(PaintContext& context, Offset offset) override;
};

struct Opacity {
  double opacity = 1;
  WidgetRef child{};
  Key key{};
  using RenderType = RenderOpacity;
  void UpdateRenderObject(BuildContext&, RenderOpacity& r) const { r.Set(opacity); }
};

// Blurs what lies beneath it (inside the current clip) before painting its child. The blurred
// picture is kept and reused while everything beneath comes unchanged from repaint boundaries.
class RenderBackdropFilter final : public RenderProxyBox {
 public:
  double sigma = 0;
  void Set(double s) { SetPaintField(sigma, s); }
  void Paint(PaintContext& context, Offset offset) override;
  // How many times the backdrop was blurred anew (the rest were reuses).
  uint64_t blur_count() const { return blur_count_; }

 private:
  SurfacePtr cache_{};
  std::vector<double> cache_key_{};
  uint64_t blur_count_ = 0;
};

struct BackdropFilter {
  double sigma = 0;
  WidgetRef child{};
  Key key{};
  using RenderType = RenderBackdropFilter;
  void UpdateRenderObject(BuildContext&, RenderBackdropFilter& r) const { r.Set(sigma); }
};

// Draws on a Canvas whose origin is the top-left of the painted box.
class CustomPainter {
 public:
  virtual ~CustomPainter() = default;
  virtual void Paint(Canvas& canvas, Size size) const = 0;
  // Whether the picture differs from what `old` (of any painter type) painted.
  virtual bool ShouldRepaint(const CustomPainter& old) const = 0;
};
using PainterRef = std::shared_ptr<const CustomPainter>;

class RenderCustomPaint final : public RenderProxyBox {
 public:
  void Set(PainterRef painter, PainterRef foreground, Size preferred);
  void Paint(PaintContext& context, Offset offset) override;

 protected:
  void PerformLayout() override;
  bool HitTestSelf(Offset) const override { return painter_ != nullptr; }

 private:
  PainterRef painter_{}, foreground_{};
  Size preferred_{};
};

struct CustomPaint {
  PainterRef painter{};
  WidgetRef child{};
  PainterRef foreground_painter{};
  // The size without a child (within the constraints).
  Size size{};
  Key key{};
  using RenderType = RenderCustomPaint;
  void UpdateRenderObject(BuildContext&, RenderCustomPaint& r) const {
    r.Set(painter, foreground_painter, size);
  }
};

// Keeps its subtree's picture and composites it again while nothing inside changed. The picture
// holds the box and the subtree's paint outset (shadows reaching past it); anything painted
// farther out is cut off, so a change inside shows only within that; the window repaints just
// that. Outside the current clip it draws nothing at all.
class RenderRepaintBoundary final : public RenderBoundaryBox {
 public:
  RenderRepaintBoundary();
  void Paint(PaintContext& context, Offset offset) override;
  uint64_t record_count() const { return version_; }

 private:
  uint64_t id_{};
  uint64_t version_ = 0;
  SurfacePtr picture_{};
  std::vector<double> key_{};
};

struct RepaintBoundary {
  WidgetRef child{};
  Key key{};
  using RenderType = RenderRepaintBoundary;
  void UpdateRenderObject(BuildContext&, RenderRepaintBoundary&) const {}
};

}  // namespace lumitrove::ui
