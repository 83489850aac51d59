/*
 * Supplies the value types used for drawing: rounded rectangles, affine matrices, recorded paths
 * and gradients. A path is first recorded as a list of segments by chainable calls and reaches
 * cairo only when Apply replays that list, so it can be copied, shifted and replayed on different
 * contexts. Rounded rectangles have their radii fitted to the box before they become path
 * segments. Gradients hold colours and stops, and can be sampled at a position without cairo.
 * Angles are in radians and, with y pointing down, grow clockwise.
 */
#include "ui/toolkit/painting/painting.h"

#include <cairo.h>

#include <algorithm>

namespace lumitrove::ui {
namespace {

// Clamping at zero turns a corner square once delta passes its radius: radius 8 with delta 10
// gives 0. A negative delta enlarges the radius, so 0 with delta -4 becomes 4.
Radius Shrink(Radius r, double delta) {
  return {std::max(0.0, r.x - delta), std::max(0.0, r.y - delta)};
}

// Adds the arc of an axis-aligned ellipse quarter (or any part of it) to the cairo path.
void EllipseArc(cairo_t* cr, Offset center, double rx, double ry, double start, double end) {
  // A zero scale would put the cairo context into an error state, so a flat ellipse adds just a
  // line to its start point.
  if (rx <= 0 || ry <= 0) {
    cairo_line_to(cr, center.dx + rx * std::cos(start), center.dy + ry * std::sin(start));
    return;
  }
  // Cairo transforms points as they are added, and save/restore leaves the path alone. Restoring
  // therefore keeps the elliptical arc but drops the scale, which would otherwise distort a later
  // stroke.
  cairo_save(cr);
  cairo_translate(cr, center.dx, center.dy);
  cairo_scale(cr, rx, ry);
  // cairo_arc raises an end angle below the start by full turns, so going from 0 to -π/2 would
  // draw three quarters of a circle the other way.
  if (end >= start) {
    cairo_arc(cr, 0, 0, 1, start, end);
  } else {
    cairo_arc_negative(cr, 0, 0, 1, start, end);
  }
  cairo_restore(cr);
}

}  // namespace

RRect RRect::Deflate(double delta) const {
  return {rect.Inflate(-delta),
          {Shrink(radius.top_left, delta), Shrink(radius.top_right, delta),
           Shrink(radius.bottom_right, delta), Shrink(radius.bottom_left, delta)}};
}

// Applies one common factor to all radii, set by the most crowded side, so the corners keep their
// proportions. With width 100 and two top radii of 80, the factor is 100/160 = 0.625 and each
// becomes 50. An inverted rectangle counts as having zero length, but is itself returned
// unchanged.
RRect RRect::Normalized() const {
  const double w = std::max(0.0, rect.width());
  const double h = std::max(0.0, rect.height());
  double scale = 1;
  auto limit = [&scale](double sum, double length) {
    if (sum > 0 && sum > length) scale = std::min(scale, length / sum);
  };
  limit(radius.top_left.x + radius.top_right.x, w);
  limit(radius.bottom_left.x + radius.bottom_right.x, w);
  limit(radius.top_left.y + radius.bottom_left.y, h);
  limit(radius.top_right.y + radius.bottom_right.y, h);
  if (scale >= 1) return *this;
  auto s = [scale](Radius r) { return Radius{r.x * scale, r.y * scale}; };
  return {rect,
          {s(radius.top_left), s(radius.top_right), s(radius.bottom_right), s(radius.bottom_left)}};
}

// The argument acts first: scaling by 2 multiplied by a translation of 5 gives an offset of 10.
// Initialisers run in the order xx, yx, xy, yy, x0, y0.
Matrix Matrix::Multiply(const Matrix& a) const {
  // (this ∘ a)(p) = this(a(p))
  const Matrix& b = *this;
  return {b.xx * a.xx + b.xy * a.yx,        b.yx * a.xx + b.yy * a.yx,
          b.xx * a.xy + b.xy * a.yy,        b.yx * a.xy + b.yy * a.yy,
          b.xx * a.x0 + b.xy * a.y0 + b.x0, b.yx * a.x0 + b.yy * a.y0 + b.y0};
}

std::optional<Matrix> Matrix::Inverted() const {
  const double det = xx * yy - xy * yx;
  // The limit is absolute, so a uniform scale below about 1e-6 also counts as singular.
  if (std::abs(det) < 1e-12) return std::nullopt;
  const double ixx = yy / det, ixy = -xy / det, iyx = -yx / det, iyy = xx / det;
  // The offset is the inverse linear part applied to the negated translation: scale 2 with x0 = 10
  // inverts to scale 0.5 with x0 = -5.
  return Matrix{ixx, iyx, ixy, iyy, -(ixx * x0 + ixy * y0), -(iyx * x0 + iyy * y0)};
}

Path& Path::MoveTo(Offset p) {
  ops_.push_back({Op::kMove, p, {}});
  return *this;
}
Path& Path::LineTo(Offset p) {
  ops_.push_back({Op::kLine, p, {}});
  return *this;
}
Path& Path::QuadraticTo(Offset control, Offset end) {
  ops_.push_back({Op::kQuad, control, end});
  return *this;
}
Path& Path::ArcTo(const Rect& oval, double start, double sweep, bool force_move_to) {
  // For arcs, the two points hold the oval's top-left and bottom-right corners, from which Apply
  // derives centre and radii.
  Segment s{Op::kArc, oval.origin(), {oval.right, oval.bottom}};
  s.start = start;
  s.sweep = sweep;
  s.force_move = force_move_to;
  ops_.push_back(s);
  return *this;
}
Path& Path::AddRect(const Rect& r) {
  return MoveTo({r.left, r.top})
      .LineTo({r.right, r.top})
      .LineTo({r.right, r.bottom})
      .LineTo({r.left, r.bottom})
      .Close();
}
// Runs clockwise from the top edge. ArcTo wants the whole ellipse, so each corner box spans two
// radii: with right edge 100, top 0 and radius 10 it covers x 80 to 100, and the arc goes from
// (90, 0) to (100, 10).
Path& Path::AddRRect(const RRect& input) {
  const RRect rr = input.Normalized();
  const Rect& r = rr.rect;
  const BorderRadius& k = rr.radius;
  MoveTo({r.left + k.top_left.x, r.top});
  LineTo({r.right - k.top_right.x, r.top});
  ArcTo(Rect{r.right - 2 * k.top_right.x, r.top, r.right, r.top + 2 * k.top_right.y}, -kPi / 2,
        kPi / 2, false);
  LineTo({r.right, r.bottom - k.bottom_right.y});
  ArcTo(Rect{r.right - 2 * k.bottom_right.x, r.bottom - 2 * k.bottom_right.y, r.right, r.bottom}, 0,
        kPi / 2, false);
  LineTo({r.left + k.bottom_left.x, r.bottom});
  ArcTo(Rect{r.left, r.bottom - 2 * k.bottom_left.y, r.left + 2 * k.bottom_left.x, r.bottom},
        kPi / 2, kPi / 2, false);
  LineTo({r.left, r.top + k.top_left.y});
  ArcTo(Rect{r.left, r.top, r.left + 2 * k.top_left.x, r.top + 2 * k.top_left.y}, kPi, kPi / 2,
        false);
  return Close();
}
Path& Path::Close() {
  ops_.push_back({Op::kClose, {}, {}});
  return *this;
}

// Works for every segment kind because both points are absolute positions; moving an arc's two
// corners together leaves its radii and angles intact.
Path Path::Shift(Offset by) const {
  Path p = *this;
  for (Segment& s : p.ops_) {
    s.a = s.a + by;
    s.b = s.b + by;
  }
  return p;
}

// Discards the context's current path first and leaves the new one in place for the caller to
// fill, stroke or clip.
void Path::Apply(cairo_t* cr) const {
  cairo_new_path(cr);
  for (const Segment& s : ops_) {
    switch (s.op) {
      case Op::kMove:
        cairo_move_to(cr, s.a.dx, s.a.dy);
        break;
      case Op::kLine:
        cairo_line_to(cr, s.a.dx, s.a.dy);
        break;
      case Op::kQuad: {
        double x0, y0;
        // A curve with nothing before it starts at its own control point, since reading the
        // current point needs one to exist.
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, s.a.dx, s.a.dy);
        cairo_get_current_point(cr, &x0, &y0);
        // A quadratic curve is the cubic with both controls 2/3 of the way to the control.
        cairo_curve_to(cr, x0 + 2.0 / 3 * (s.a.dx - x0), y0 + 2.0 / 3 * (s.a.dy - y0),
                       s.b.dx + 2.0 / 3 * (s.a.dx - s.b.dx), s.b.dy + 2.0 / 3 * (s.a.dy - s.b.dy),
                       s.b.dx, s.b.dy);
        break;
      }
      case Op::kArc: {
        const Offset center{(s.a.dx + s.b.dx) / 2, (s.a.dy + s.b.dy) / 2};
        const double rx = (s.b.dx - s.a.dx) / 2;
        const double ry = (s.b.dy - s.a.dy) / 2;
        const Offset first{center.dx + rx * std::cos(s.start), center.dy + ry * std::sin(s.start)};
        // Without this move, cairo joins the current point to the arc's start with a straight
        // line, which is what rounded corners rely on. Forcing it begins a new subpath, and a
        // later close returns to that point.
        if (s.force_move || !cairo_has_current_point(cr)) {
          cairo_move_to(cr, first.dx, first.dy);
        }
        EllipseArc(cr, center, rx, ry, s.start, s.start + s.sweep);
        break;
      }
      case Op::kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

// The factories set just the fields their kind needs; the others keep their defaults. Designated
// initialisers must follow the declaration order of the members.
Gradient Gradient::Linear(Alignment begin, Alignment end, std::vector<Color> colors,
                          std::vector<double> stops) {
  return {.type = Type::kLinear,
          .colors = std::move(colors),
          .stops = std::move(stops),
          .begin = begin,
          .end = end};
}

Gradient Gradient::Radial(Alignment center, double radius, std::vector<Color> colors,
                          std::vector<double> stops) {
  return {.type = Type::kRadial,
          .colors = std::move(colors),
          .stops = std::move(stops),
          .center = center,
          .radius = radius};
}

Gradient Gradient::Sweep(Alignment center, double start_angle, double end_angle,
                         std::vector<Color> colors, std::vector<double> stops) {
  return {.type = Type::kSweep,
          .colors = std::move(colors),
          .stops = std::move(stops),
          .center = center,
          .start_angle = start_angle,
          .end_angle = end_angle};
}

// Positions outside the stops take the nearest end colour. The scan picks the first stop at or
// beyond t, so stops must ascend. Where two stops coincide, the earlier colour applies at that
// position and the later one just after it, giving a hard edge.
Color Gradient::At(double t) const {
  if (colors.empty()) return Color();
  if (colors.size() == 1) return colors.front();
  auto stop = [this](size_t i) {
    // Colours without a stop fall at even spacing: three colours give 0, 0.5 and 1, so t = 0.25
    // blends the first two equally. The single-colour return above keeps the divisor from being
    // zero.
    return i < stops.size() ? stops[i] : static_cast<double>(i) / (colors.size() - 1);
  };
  if (t <= stop(0)) return colors.front();
  for (size_t i = 1; i < colors.size(); ++i) {
    const double s1 = stop(i);
    if (t <= s1) {
      const double s0 = stop(i - 1);
      const double f = s1 > s0 ? (t - s0) / (s1 - s0) : 1;
      return Color::Lerp(colors[i - 1], colors[i], f);
    }
  }
  return colors.back();
}

}  // namespace lumitrove::ui
