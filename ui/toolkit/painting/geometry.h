/*
 * Gives layout and painting plain value types for points, sizes, rectangles and insets, computed
 * in constexpr double arithmetic. A rectangle stores its four edges, so moving, growing and
 * intersecting work edge by edge, while width and height are derived. Nothing is normalised or
 * clamped: crossed edges pass through and count as empty. Containment is half-open, so boxes that
 * share an edge don't both claim a point on it.
 */
#pragma once

#include <algorithm>
#include <limits>

namespace lumitrove::ui {

// Logical pixels throughout; the view scales them to device pixels.
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Offset {
  double dx = 0;
  double dy = 0;

  friend constexpr Offset operator+(Offset a, Offset b) { return {a.dx + b.dx, a.dy + b.dy}; }
  friend constexpr Offset operator-(Offset a, Offset b) { return {a.dx - b.dx, a.dy - b.dy}; }
  friend constexpr Offset operator*(Offset a, double k) { return {a.dx * k, a.dy * k}; }
  friend constexpr bool operator==(Offset, Offset) = default;
};

struct Size {
  double width = 0;
  double height = 0;

  constexpr bool IsEmpty() const { return width <= 0 || height <= 0; }
  // `p` is measured from the box's own top-left corner: a 10 by 10 size holds (0, 0) but not (10,
  // 5).
  constexpr bool Contains(Offset p) const {
    return p.dx >= 0 && p.dy >= 0 && p.dx < width && p.dy < height;
  }
  friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  static constexpr Rect FromLTWH(double left, double top, double width, double height) {
    return {left, top, left + width, top + height};
  }
  static constexpr Rect FromOriginSize(Offset origin, Size size) {
    return FromLTWH(origin.dx, origin.dy, size.width, size.height);
  }

  constexpr double width() const { return right - left; }
  constexpr double height() const { return bottom - top; }
  constexpr Size size() const { return {width(), height()}; }
  constexpr Offset origin() const { return {left, top}; }
  constexpr Offset center() const { return {(left + right) / 2, (top + bottom) / 2}; }
  constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
  constexpr bool Contains(Offset p) const {
    return p.dx >= left && p.dx < right && p.dy >= top && p.dy < bottom;
  }
  constexpr Rect Shift(Offset by) const {
    return {left + by.dx, top + by.dy, right + by.dx, bottom + by.dy};
  }
  // Grown by `delta` on every side (shrunk when negative).
  constexpr Rect Inflate(double delta) const {
    // Shrinking too far crosses the edges: a width of 10 inflated by -6 becomes -2, which IsEmpty
    // reports.
    return {left - delta, top - delta, right + delta, bottom + delta};
  }
  constexpr Rect Intersect(const Rect& other) const {
    // Disjoint rectangles give crossed edges, not zeros: 0..10 with 20..30 yields left 20 and
    // right 10, so test IsEmpty before using the size.
    return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  static constexpr EdgeInsets All(double v) { return {v, v, v, v}; }
  // Each amount goes on both sides, so Symmetric(8, 4).horizontal() is 16.
  static constexpr EdgeInsets Symmetric(double horizontal, double vertical) {
    return {horizontal, vertical, horizontal, vertical};
  }
  constexpr double horizontal() const { return left + right; }
  constexpr double vertical() const { return top + bottom; }
  friend constexpr bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

}  // namespace lumitrove::ui
