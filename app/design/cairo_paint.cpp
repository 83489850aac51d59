/*
 * Turns toolkit colours, rectangles and gradients into cairo paths, patterns and painted results:
 * rounded shapes, soft shadows, image slices and tinted groups. The gradient builders return a new
 * cairo pattern that the caller must destroy, while the drawing functions paint straight onto the
 * context they are given. A box shadow becomes a rounded path, which is rasterised to a mask,
 * blurred and used to paint the colour; a nine-slice becomes a grid of separate image draws.
 * cairo_save does not cover the current path, so the blur and image functions discard any path the
 * caller had pending when they draw.
 */
#include "app/design/cairo_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace lumitrove::app::paint {
namespace {

constexpr double kPi = std::numbers::pi;

void AddStop(cairo_pattern_t* pattern, double offset, ui::Color c) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, c.r(), c.g(), c.b(), c.a());
}

// Written with erfc rather than 1 + erf so that the small values far out in the left tail keep
// their precision.
double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

// Coverage at distance r from the centre of a disc of radius R blurred by a Gaussian of sigma:
// the integral over the disc's vertical chords of the Gaussian mass they hold.
double BlurredDiscCoverage(double r, double radius, double sigma) {
  // Midpoint rule over 96 vertical strips: a radius of 48 gives strips 1 wide, the first centred
  // at x = -47.5. Sigma must be above 0 because it is a divisor here; FillBlurredCircle handles
  // the unblurred case before calling.
  constexpr int kSteps = 96;
  const double dx = 2 * radius / kSteps;
  double sum = 0;
  for (int i = 0; i < kSteps; ++i) {
    const double x = -radius + (i + 0.5) * dx;
    const double half_chord = std::sqrt(std::max(0.0, radius * radius - x * x));
    // The share of a vertical Gaussian lying within plus or minus half_chord. The line that adds
    // to the sum weights it by the horizontal Gaussian density at this strip, which works because
    // a 2D Gaussian is the product of the two.
    const double column = 2 * NormalCdf(half_chord / sigma) - 1;
    const double u = (x - r) / sigma;
    sum += std::exp(-0.5 * u * u) / (sigma * std::sqrt(2 * kPi)) * column * dx;
  }
  // When sigma is small against the strip width the sum can overshoot, so it is held to a valid
  // coverage.
  return std::clamp(sum, 0.0, 1.0);
}

// One pass of a Gaussian blur along rows (stride 1) or columns of a float image.
void BlurPass(std::vector<float>& image, int width, int height, double sigma, bool rows) {
  // The kernel reaches three sigmas to each side: sigma 2 gives radius 6 and 13 weights. Sigma
  // must be above 0.
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<float> kernel(2 * radius + 1);
  double total = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    total += kernel[i + radius];
  }
  // The cut-off, sampled weights do not add up to 1 by themselves; without this division the blur
  // would change the overall strength of the mask.
  for (float& k : kernel) k = static_cast<float>(k / total);
  const int lines = rows ? height : width;
  const int length = rows ? width : height;
  // Results are written back in place, so each line is copied first; otherwise later pixels would
  // read neighbours that are already blurred.
  std::vector<float> line(length);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> float& {
      return rows ? image[static_cast<size_t>(l) * width + i]
                  : image[static_cast<size_t>(i) * width + l];
    };
    for (int i = 0; i < length; ++i) line[i] = at(i);
    for (int i = 0; i < length; ++i) {
      float v = 0;
      for (int k = -radius; k <= radius; ++k) {
        const int j = i + k;
        // Samples beyond the ends count as zero and the weights are not rescaled, so ink near a
        // border fades out. FillBlurredPath pads its mask by three sigmas to leave room for that.
        if (j >= 0 && j < length) v += kernel[k + radius] * line[j];
      }
      at(i) = v;
    }
  }
}

}  // namespace

void SetColor(cairo_t* cr, ui::Color c) { cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), c.a()); }

void RoundedRect(cairo_t* cr, const ui::Rect& rect, double radius) {
  // The radius stops at half the shorter side, so opposite corners never overlap: a 100 x 20 box
  // asked for radius 50 gets 10 and becomes a pill.
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  // Starts a separate sub-path; otherwise cairo would draw a line from the current point to the
  // first arc. Nothing is cleared, so several shapes can be gathered into one path.
  cairo_new_sub_path(cr);
  if (r <= 0) {
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    return;
  }
  // With y pointing down, growing angles run clockwise. Each cairo_arc call also adds the straight
  // side leading to its start, and closing the path adds the top edge.
  cairo_arc(cr, rect.right - r, rect.top + r, r, -kPi / 2, 0);
  cairo_arc(cr, rect.right - r, rect.bottom - r, r, 0, kPi / 2);
  cairo_arc(cr, rect.left + r, rect.bottom - r, r, kPi / 2, kPi);
  cairo_arc(cr, rect.left + r, rect.top + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The radius shrinks by the same amount as the sides, which keeps the inner corners concentric
// with the outer ones: radius 12 deflated by 4 gives 8, and by 20 gives 0.
RRect RRect::Deflate(double by) const { return {rect.Inflate(-by), std::max(0.0, radius - by)}; }

void AddEvenStops(cairo_pattern_t* pattern, std::span<const ui::Color> colors) {
  // A single colour needs its own case, since the spacing below would divide zero by zero. Three
  // colours land at 0, 0.5 and 1; an empty list adds no stops.
  if (colors.size() == 1) {
    AddStop(pattern, 0, colors[0]);
    return;
  }
  for (size_t i = 0; i < colors.size(); ++i) {
    AddStop(pattern, static_cast<double>(i) / (colors.size() - 1), colors[i]);
  }
}

void AddStops(cairo_pattern_t* pattern, std::span<const ui::Color> colors,
              std::span<const double> stops) {
  // Stops that do not match the colours one to one, including an empty list, are ignored in favour
  // of even spacing.
  if (stops.size() != colors.size()) {
    AddEvenStops(pattern, colors);
    return;
  }
  for (size_t i = 0; i < colors.size(); ++i) AddStop(pattern, stops[i], colors[i]);
}

cairo_pattern_t* LinearGradient(ui::Offset from, ui::Offset to, std::span<const ui::Color> colors,
                                std::span<const double> stops) {
  cairo_pattern_t* p = cairo_pattern_create_linear(from.dx, from.dy, to.dx, to.dy);
  AddStops(p, colors, stops);
  return p;
}

cairo_pattern_t* RadialGradient(ui::Offset center, double radius,
                                std::span<const ui::Color> colors) {
  cairo_pattern_t* p =
      cairo_pattern_create_radial(center.dx, center.dy, 0, center.dx, center.dy, radius);
  AddEvenStops(p, colors);
  return p;
}

// Gives the colour that the stops of AddEvenStops would show at t, for patterns that have no stops
// of their own. Values of t outside 0 to 1 take the nearest end colour.
ui::Color EvenGradientAt(std::span<const ui::Color> colors, double t) {
  if (colors.empty()) return ui::Color();
  if (colors.size() == 1 || t <= 0) return colors.front();
  if (t >= 1) return colors.back();
  const double scaled = t * (colors.size() - 1);
  // With three colours, t = 0.75 scales to 1.5, so colours 1 and 2 are mixed half and half. The
  // limit keeps i + 1 inside the list if rounding lifts the product to the last index.
  const size_t i = std::min(static_cast<size_t>(scaled), colors.size() - 2);
  return ui::Color::Lerp(colors[i], colors[i + 1], scaled - i);
}

// Approximates an angular gradient with a fan of thin mesh patches around the centre. Angles are
// in radians, clockwise on screen. The mesh paints nothing beyond `radius`, so that must reach the
// farthest point of the shape to be filled.
cairo_pattern_t* SweepGradient(ui::Offset center, double radius, double start_angle,
                               double end_angle, std::span<const ui::Color> colors) {
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  auto wedge = [&](double a0, double a1, ui::Color c0, ui::Color c1) {
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, center.dx, center.dy);
    cairo_mesh_pattern_line_to(mesh, center.dx + radius * std::cos(a0),
                               center.dy + radius * std::sin(a0));
    cairo_mesh_pattern_line_to(mesh, center.dx + radius * std::cos(a1),
                               center.dy + radius * std::sin(a1));
    // A mesh patch has four sides; returning to the centre leaves the fourth with no length, which
    // makes the patch a triangle.
    cairo_mesh_pattern_line_to(mesh, center.dx, center.dy);
    // Corners follow the order of the points: centre, arc start, arc end, centre. Giving the
    // centre both colours makes the colour change with the angle and not with the distance.
    const ui::Color corners[4] = {c0, c0, c1, c1};
    for (int i = 0; i < 4; ++i) {
      cairo_mesh_pattern_set_corner_color_rgba(mesh, i, corners[i].r(), corners[i].g(),
                                               corners[i].b(), corners[i].a());
    }
    cairo_mesh_pattern_end_patch(mesh);
  };
  const double span = std::clamp(end_angle - start_angle, 0.0, 2 * kPi);
  // Two degrees per wedge keeps the chord within a fraction of a pixel of the arc.
  const int wedges = std::max(8, static_cast<int>(std::ceil(span / (kPi / 90))));
  for (int i = 0; i < wedges; ++i) {
    const double t0 = static_cast<double>(i) / wedges;
    const double t1 = static_cast<double>(i + 1) / wedges;
    wedge(start_angle + span * t0, start_angle + span * t1, EvenGradientAt(colors, t0),
          EvenGradientAt(colors, t1));
  }
  // Outside its range a sweep keeps its end colours; split the rest of the turn between them.
  const double rest = 2 * kPi - span;
  // The tolerance ignores the rounding residue of a full turn, and the colour check protects the
  // front() and back() calls below.
  if (rest > 1e-9 && !colors.empty()) {
    const int rest_wedges = std::max(2, static_cast<int>(std::ceil(rest / (kPi / 90))));
    for (int i = 0; i < rest_wedges; ++i) {
      const double a0 = end_angle + rest * i / rest_wedges;
      const double a1 = end_angle + rest * (i + 1) / rest_wedges;
      // For a sweep of 270 degrees the remaining 90 are halved: the part following the end angle
      // takes the last colour, the part leading up to the start angle the first.
      const ui::Color c = (i < rest_wedges / 2) ? colors.back() : colors.front();
      wedge(a0, a1, c, c);
    }
  }
  return mesh;
}

// A blurred disc looks the same in every direction, so a radial gradient of computed coverages can
// stand for it and no bitmap has to be blurred.
void FillBlurredCircle(cairo_t* cr, ui::Offset center, double radius, double sigma,
                       ui::Color color) {
  if (radius <= 0 || color.alpha() == 0) return;
  if (sigma <= 0) {
    SetColor(cr, color);
    cairo_new_path(cr);
    cairo_arc(cr, center.dx, center.dy, radius, 0, 2 * kPi);
    cairo_fill(cr);
    return;
  }
  // Three sigmas past the rim the coverage is close to nothing, so the gradient ends there. Radius
  // 10 with sigma 4 reaches 22, sampled at 32 evenly spaced distances.
  const double reach = radius + 3 * sigma;
  Pattern pattern(
      cairo_pattern_create_radial(center.dx, center.dy, 0, center.dx, center.dy, reach));
  constexpr int kStops = 32;
  for (int i = 0; i < kStops; ++i) {
    const double t = static_cast<double>(i) / (kStops - 1);
    const double coverage = BlurredDiscCoverage(t * reach, radius, sigma);
    // Coverage multiplies the colour's own opacity, so a translucent colour stays translucent at
    // the centre.
    AddStop(pattern.get(), t, color.WithOpacity(color.opacity() * coverage));
  }
  cairo_save(cr);
  cairo_set_source(cr, pattern.get());
  cairo_new_path(cr);
  cairo_arc(cr, center.dx, center.dy, reach, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Paints an arbitrary path softened by sigma, given in user units. With a blur, `add_path` runs
// twice, first on `cr` for measuring and then on the mask's context, so it must add the same path
// both times and draw on the context it receives.
void FillBlurredPath(cairo_t* cr, const std::function<void(cairo_t*)>& add_path, double sigma,
                     ui::Color color) {
  if (color.alpha() == 0) return;
  cairo_save(cr);
  cairo_new_path(cr);
  add_path(cr);
  if (sigma <= 0) {
    SetColor(cr, color);
    cairo_fill(cr);
    cairo_restore(cr);
    return;
  }
  double x0, y0, x1, y1;
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  cairo_new_path(cr);
  // An empty path or one without area has nothing to fill, so no mask is made.
  if (x1 <= x0 || y1 <= y0) {
    cairo_restore(cr);
    return;
  }
  const double pad = 3 * sigma;
  x0 -= pad;
  y0 -= pad;
  x1 += pad;
  y1 += pad;
  double sx = 1, sy = 0;
  cairo_user_to_device_distance(cr, &sx, &sy);
  // The device length of one user unit, which stays correct under rotation, so the mask matches
  // the screen's resolution. At scale 2, a path 100 wide with sigma 4 needs (100 + 24) * 2 = 248
  // mask pixels. The lower limit keeps 1 / scale finite.
  const double scale = std::max(1e-3, std::hypot(sx, sy));
  const int width = std::max(1, static_cast<int>(std::ceil((x1 - x0) * scale)));
  const int height = std::max(1, static_cast<int>(std::ceil((y1 - y0) * scale)));
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  {
    cairo_t* m = cairo_create(mask);
    cairo_scale(m, scale, scale);
    cairo_translate(m, -x0, -y0);
    add_path(m);
    cairo_fill(m);
    cairo_destroy(m);
  }
  // Cairo must finish its pending drawing before the bytes are read directly, and must be told
  // through cairo_surface_mark_dirty once they have been changed.
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  std::vector<float> image(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Rows in the surface are `stride` bytes apart, which may be more than `width`, while the
    // float copy is packed tightly.
    for (int x = 0; x < width; ++x)
      image[static_cast<size_t>(y) * width + x] = data[y * stride + x];
  }
  // A Gaussian blur splits into a row pass and a column pass, far cheaper than a full 2D kernel.
  // Sigma is converted to mask pixels, and the values stay floats in between so that rounding
  // happens only once.
  BlurPass(image, width, height, sigma * scale, true);
  BlurPass(image, width, height, sigma * scale, false);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float v = image[static_cast<size_t>(y) * width + x];
      data[y * stride + x] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  cairo_surface_mark_dirty(mask);
  SetColor(cr, color);
  // Undoes the mask's own transform: its pixel (0, 0) lands on the padded corner and its pixels
  // shrink back to user units.
  cairo_translate(cr, x0, y0);
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_mask_surface(cr, mask, 0, 0);
  cairo_surface_destroy(mask);
  cairo_restore(cr);
}

// Draws the `source` part of the image, in image pixels, stretched over `dest` in user units.
void DrawImageRect(cairo_t* cr, cairo_surface_t* image, const ui::Rect& source,
                   const ui::Rect& dest, FilterQuality quality, double opacity) {
  if (source.IsEmpty() || dest.IsEmpty()) return;
  // Sampling reads only the source part, so a cut-out or a slice never blends with the pixels
  // around it; its own edge pixels are repeated instead.
  cairo_surface_t* part = cairo_surface_create_for_rectangle(image, source.left, source.top,
                                                             source.width(), source.height());
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, dest.left, dest.top, dest.width(), dest.height());
  // The clip is set before the transform changes, so it stays on `dest`. It is needed because the
  // padded source below has no outer limit and cairo_paint would cover everything.
  cairo_clip(cr);
  cairo_translate(cr, dest.left, dest.top);
  cairo_scale(cr, dest.width() / source.width(), dest.height() / source.height());
  cairo_set_source_surface(cr, part, 0, 0);
  // The filter and extend mode belong to the pattern that cairo_set_source_surface has just
  // created, so they have to be set after it. The context owns this pattern; it must not be
  // destroyed here.
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern,
                           quality == FilterQuality::high ? CAIRO_FILTER_BEST : CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  if (opacity >= 1) {
    cairo_paint(cr);
  } else {
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

// The largest centred part of `source` with the proportions of `box`: a 400 x 300 source for a
// square box is cut to 300 x 300, from 50 to 350 across.
ui::Rect CoverSource(const ui::Rect& source, ui::Size box) {
  if (box.IsEmpty() || source.IsEmpty()) return source;
  const double aspect = box.width / box.height;
  double w = source.width(), h = source.height();
  if (w / h > aspect) {
    w = h * aspect;
  } else {
    h = w / aspect;
  }
  const ui::Offset c = source.center();
  return {c.dx - w / 2, c.dy - h / 2, c.dx + w / 2, c.dy + h / 2};
}

// `center` is in logical units, where `scale` image pixels make one unit. Corners keep their size,
// edges stretch along one axis and the middle along both.
void DrawNineSlice(cairo_t* cr, cairo_surface_t* image, double scale, const ui::Rect& center,
                   const ui::Rect& dest, FilterQuality quality) {
  if (dest.IsEmpty() || scale <= 0) return;
  const double iw = cairo_image_surface_get_width(image) / scale;
  const double ih = cairo_image_surface_get_height(image) / scale;
  // Logical widths of the fixed borders, shrunk evenly when the box cannot hold both.
  double left = center.left, right = iw - center.right;
  double top = center.top, bottom = ih - center.bottom;
  if (left + right > dest.width()) {
    // Two borders of 17 in a box 20 wide become 10 each, leaving no width for the middle column.
    // Only the destination shrinks; the source cuts below still use the full borders, so corners
    // are squeezed and not cropped.
    const double k = dest.width() / (left + right);
    left *= k;
    right *= k;
  }
  if (top + bottom > dest.height()) {
    const double k = dest.height() / (top + bottom);
    top *= k;
    bottom *= k;
  }
  const double sx[4] = {0, center.left * scale, center.right * scale, iw * scale};
  const double sy[4] = {0, center.top * scale, center.bottom * scale, ih * scale};
  const double dx[4] = {dest.left, dest.left + left, dest.right - right, dest.right};
  const double dy[4] = {dest.top, dest.top + top, dest.bottom - bottom, dest.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      DrawImageRect(cr, image, {sx[col], sy[row], sx[col + 1], sy[row + 1]},
                    {dx[col], dy[row], dx[col + 1], dy[row + 1]}, quality);
    }
  }
}

// Draws through `draw` and multiplies the result by `tint`. The callback gets no context, so it
// has to draw on this same `cr`, whose output the group redirects.
void DrawModulated(cairo_t* cr, ui::Color tint, const std::function<void()>& draw) {
  cairo_save(cr);
  cairo_push_group(cr);
  draw();
  cairo_pattern_t* drawn = cairo_pop_group(cr);
  // Multiply the colour channels, keep only where something was drawn, then scale the alpha.
  cairo_push_group(cr);
  cairo_set_source(cr, drawn);
  cairo_paint(cr);
  // An opaque pixel of 0.8 under a tint of 0.5 becomes 0.4. Where nothing was drawn, multiplying
  // leaves the plain tint, which is why the DEST_IN step then cuts the group back to the drawn
  // alpha.
  cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
  cairo_set_source_rgb(cr, tint.r(), tint.g(), tint.b());
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
  cairo_set_source(cr, drawn);
  cairo_paint(cr);
  cairo_pop_group_to_source(cr);
  // Popping the group restores the caller's operator, so source-over is chosen explicitly. The
  // tint's alpha is applied to the flattened group, so overlapping parts fade as one.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint_with_alpha(cr, tint.a());
  cairo_pattern_destroy(drawn);
  cairo_restore(cr);
}

// A blur radius of 10 gives a sigma of about 6.27. A radius of 0 or less gives exactly 0, which
// makes FillBlurredPath fill a sharp shape.
double BlurSigma(double blur_radius) { return blur_radius > 0 ? blur_radius * 0.57735 + 0.5 : 0; }

void FillBoxShadow(cairo_t* cr, const RRect& box, ui::Color color, ui::Offset offset,
                   double blur_radius, double spread) {
  // Spread widens the box and its corner radius together: radius 8 with spread 4 becomes 12. A
  // negative spread shrinks both, with the radius stopping at 0.
  const RRect shadow{box.rect.Shift(offset).Inflate(spread), std::max(0.0, box.radius + spread)};
  FillBlurredPath(
      cr, [&](cairo_t* c) { RoundedRect(c, shadow.rect, shadow.radius); }, BlurSigma(blur_radius),
      color);
}

}  // namespace lumitrove::app::paint
