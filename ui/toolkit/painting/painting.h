#pragma once

// Value types that describe what to paint: alignments, corner radii, transforms, paths,
// gradients and paints. Logical pixels; angles in radians, clockwise from +x (y points down).

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/painting/geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace lumitrove::ui {

inline constexpr double kPi = 3.14159265358979323846;

// A point in a box: (-1, -1) is the top-left corner, (0, 0) the centre, (1, 1) the bottom-right.
struct Alignment {
  double x = 0;
  double y = 0;

  static constexpr Alignment TopLeft() { return {-1, -1}; }
  static constexpr Alignment TopCenter() { return {0, -1}; }
  static constexpr Alignment CenterLeft() { return {-1, 0}; }
  static constexpr Alignment Center() { return {0, 0}; }
  static constexpr Alignment CenterRight() { return {1, 0}; }
  static constexpr Alignment BottomCenter() { return {0, 1}; }
  static constexpr Alignment BottomRight() { return {1, 1}; }

  // The offset of a box of `inner` size placed at this alignment inside `outer`.
  constexpr Offset Inscribe(Size outer, Size inner) const {
    return {(outer.width - inner.width) * (x + 1) / 2, (outer.height - inner.height) * (y + 1) / 2};
  }
  constexpr Offset WithinRect(const Rect& r) const {
    return {r.left + r.width() * (x + 1) / 2, r.top + r.height() * (y + 1) / 2};
  }
  friend constexpr bool operator==(Alignment, Alignment) = default;
};

struct Radius {
  double x = 0;
  double y = 0;
  static constexpr Radius Circular(double r) { return {r, r}; }
  friend constexpr bool operator==(Radius, Radius) = default;
};

struct BorderRadius {
  Radius top_left{};
  Radius top_right{};
  Radius bottom_right{};
  Radius bottom_left{};

  static constexpr BorderRadius Circular(double r) {
    return {Radius::Circular(r), Radius::Circular(r), Radius::Circular(r), Radius::Circular(r)};
  }
  static constexpr BorderRadius Vertical(double top, double bottom) {
    return {Radius::Circular(top), Radius::Circular(top), Radius::Circular(bottom),
            Radius::Circular(bottom)};
  }
  constexpr bool IsZero() const { return *this == BorderRadius{}; }
  friend constexpr bool operator==(const BorderRadius&, const BorderRadius&) = default;
};

// A rectangle with elliptical corners.
struct RRect {
  Rect rect{};
  BorderRadius radius{};

  static RRect FromRectAndRadius(const Rect& rect, double r) {
    return {rect, BorderRadius::Circular(r)};
  }
  // Shrunk by `delta` on every side; the corner radii shrink with it (never below zero).
  RRect Deflate(double delta) const;
  RRect Inflate(double delta) const { return Deflate(-delta); }
  RRect Shift(Offset by) const { return {rect.Shift(by), radius}; }
  // Radii scaled down so that neighbouring corners never overlap.
  RRect Normalized() const;
  friend bool operator==(const RRect&, const RRect&) = default;
};

// A 2-D affine transform: x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0.
struct Matrix {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

  static Matrix Translation(Offset o) { return {1, 0, 0, 1, o.dx, o.dy}; }
  static Matrix Scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // this applied after `first`.
  Matrix Multiply(const Matrix& first) const;
  std::optional<Matrix> Inverted() const;
  Offset Apply(Offset p) const { return {xx * p.dx + xy * p.dy + x0, yx * p.dx + yy * p.dy + y0}; }
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

// A sequence of contours. Replayed onto cairo when drawn or used as a clip.
class Path {
 public:
  Path& MoveTo(Offset p);
  Path& LineTo(Offset p);
  Path& QuadraticTo(Offset control, Offset end);
  // An arc of the ellipse inscribed in `oval`, from `start` sweeping `sweep` radians.
  Path& ArcTo(const Rect& oval, double start, double sweep, bool force_move_to);
  Path& AddRect(const Rect& r);
  Path& AddRRect(const RRect& r);
  Path& Close();
  Path Shift(Offset by) const;
  bool empty() const { return ops_.empty(); }
  // Replays the path into the current cairo path (the current path is cleared first).
  void Apply(cairo_t* cr) const;
  friend bool operator==(const Path&, const Path&) = default;

 private:
  enum class Op { kMove, kLine, kQuad, kArc, kClose };
  struct Segment {
    Op op{};
    Offset a{}, b{};
    double start = 0, sweep = 0;
    bool force_move = false;
    friend bool operator==(const Segment&, const Segment&) = default;
  };
  std::vector<Segment> ops_{};
};

enum class TileMode { kClamp, kRepeat, kMirror };

// A colour gradient. Linear and radial geometry are alignments relative to the rectangle the
// gradient is applied to (as in box decorations); `Shader` fixes that rectangle.
struct Gradient {
  enum class Type { kLinear, kRadial, kSweep };
  Type type = Type::kLinear;
  std::vector<Color> colors{};
  // Positions 0..1 of the colours; empty means evenly spaced.
  std::vector<double> stops{};
  Alignment begin = Alignment::CenterLeft();  // linear
  Alignment end = Alignment::CenterRight();   // linear
  Alignment center = Alignment::Center();     // radial and sweep
  double radius = 0.5;                        // radial, fraction of the shorter side
  double start_angle = 0;                     // sweep
  double end_angle = 2 * kPi;                 // sweep
  TileMode tile_mode = TileMode::kClamp;

  static Gradient Linear(Alignment begin, Alignment end, std::vector<Color> colors,
                         std::vector<double> stops = {});
  static Gradient Radial(Alignment center, double radius, std::vector<Color> colors,
                         std::vector<double> stops = {});
  static Gradient Sweep(Alignment center, double start_angle, double end_angle,
                        std::vector<Color> colors, std::vector<double> stops = {});
  // The colour at position t (0..1) of the colour ramp.
  Color At(double t) const;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// A gradient fixed to a rectangle in the painter's coordinates.
struct Shader {
  Gradient gradient{};
  Rect rect{};
  friend bool operator==(const Shader&, const Shader&) = default;
};

enum class PaintStyle { kFill, kStroke };
enum class StrokeCap { kButt, kRound, kSquare };
enum class StrokeJoin { kMiter, kRound, kBevel };
enum class BlendMode { kSrcOver, kSrcIn, kModulate, kMultiply, kScreen, kPlus, kClear, kSrc };
enum class FilterQuality { kNone, kLow, kMedium, kHigh };
enum class BoxFit { kFill, kContain, kCover, kFitWidth, kFitHeight, kNone, kScaleDown };
enum class ImageRepeat { kNoRepeat, kRepeat, kRepeatX, kRepeatY };

struct Paint {
  Color color = Color(0xFF000000);
  PaintStyle style = PaintStyle::kFill;
  double stroke_width = 1;
  StrokeCap cap = StrokeCap::kButt;
  StrokeJoin join = StrokeJoin::kMiter;
  std::optional<Shader> shader{};
  // A normal (gaussian) blur of the drawn shape, the sigma in logical pixels; 0 for none.
  double blur_sigma = 0;
  BlendMode blend = BlendMode::kSrcOver;
  bool anti_alias = true;
  FilterQuality filter_quality = FilterQuality::kLow;
};

// A plain fill of one colour.
inline Paint Fill(Color color) {
  Paint paint;
  paint.color = color;
  return paint;
}

// A line of one colour and width.
inline Paint Stroke(Color color, double width, StrokeCap cap = StrokeCap::kButt) {
  Paint paint = Fill(color);
  paint.style = PaintStyle::kStroke;
  paint.stroke_width = width;
  paint.cap = cap;
  return paint;
}

// The sigma of the gaussian that a shadow's blur radius stands for.
inline double BlurRadiusToSigma(double radius) { return radius > 0 ? radius * 0.57735 + 0.5 : 0; }

}  // namespace lumitrove::ui
