/*
 * Draws shapes, images, text and layers on a cairo context. The shape calls end in DrawShape,
 * which either fills or strokes directly or, for a blurred paint, renders the shape to an alpha
 * mask, blurs it and shows the paint through it. SetSource turns a Paint into cairo state, so its
 * callers wrap it in a cairo save and restore. Two least-recently-used caches outlive the canvas:
 * one for rendered sweep gradients, one for blurred rounded-rectangle masks. Layers must be closed
 * in the reverse order of opening, since their opacities wait on a stack.
 */
#include "ui/toolkit/painting/canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <tuple>
#include <vector>

#include "ui/toolkit/painting/blur.h"
#include "ui/toolkit/painting/cairo_util.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/text/text.h"

namespace lumitrove::ui {
namespace {

void AddStops(cairo_pattern_t* p, const Gradient& g) {
  const size_t n = g.colors.size();
  for (size_t i = 0; i < n; ++i) {
    const double at = i < g.stops.size() ? g.stops[i] : (n > 1 ? double(i) / (n - 1) : 0);
    const Color c = g.colors[i];
    cairo_pattern_add_color_stop_rgba(p, std::clamp(at, 0.0, 1.0), c.r(), c.g(), c.b(), c.a());
  }
}

cairo_extend_t Extend(TileMode mode) {
  switch (mode) {
    case TileMode::kRepeat:
      return CAIRO_EXTEND_REPEAT;
    case TileMode::kMirror:
      return CAIRO_EXTEND_REFLECT;
    case TileMode::kClamp:
      break;
  }
  return CAIRO_EXTEND_PAD;
}

// Sweep gradients have no cairo pattern; they are rendered per pixel once per gradient and
// device size and kept, since rings repaint with the same gradient on every frame.
// Everything a rendered sweep depends on, as one comparable key.
using SweepKey = std::vector<double>;
// Colours and stops both vary in number, so -1, which no colour value equals, marks where one list
// ends and the other begins. Of the tile mode only "repeat or not" is kept, because RenderSweep
// makes no other distinction; clamp and mirror share an entry.
SweepKey MakeSweepKey(const Gradient& g, int w, int h, double cx, double cy) {
  SweepKey k{double(w),
             double(h),
             cx,
             cy,
             g.start_angle,
             g.end_angle,
             double(g.tile_mode == TileMode::kRepeat)};
  for (Color c : g.colors) k.push_back(double(c.argb()));
  k.push_back(-1);
  k.insert(k.end(), g.stops.begin(), g.stops.end());
  return k;
}

// A least-recently-used cache. `order_` runs from the newest use to the oldest, and each map entry
// keeps an iterator to its own list node, so a hit can be moved to the front without searching.
// Capacity counts surfaces, not bytes.
template <typename K>
class SurfaceLru {
 public:
  explicit SurfaceLru(size_t capacity) : capacity_(capacity) {}
  // Returns null on a miss. A hit changes the order too, so even a lookup modifies the cache.
  SharedSurface Find(const K& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    // splice relinks the node without copying it, so the iterator stored in the map stays valid.
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }
  // Call this after Find has missed, as both users do: it adds a new list node and does not look
  // for an older one with the same key. The list and the map must hold the same keys for eviction
  // to work.
  void Put(const K& key, SharedSurface s) {
    order_.push_front(key);
    map_[key] = {std::move(s), order_.begin()};
    while (map_.size() > capacity_) {
      // The map entry goes first because its key is read from the list node. A surface still held
      // by a caller lives on until that reference is dropped.
      map_.erase(order_.back());
      order_.pop_back();
    }
  }

 private:
  size_t capacity_;
  std::list<K> order_;
  std::map<K, std::pair<SharedSurface, typename std::list<K>::iterator>> map_;
};

SurfaceLru<SweepKey>& SweepCache() {
  static SurfaceLru<SweepKey> cache(24);
  return cache;
}

// `cx` and `cy` are the centre in the pixels of the new surface, not in the canvas's coordinates.
SharedSurface RenderSweep(const Gradient& g, int w, int h, double cx, double cy) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  uint8_t* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const double span = g.end_angle - g.start_angle;
  // A ramp of 1024 premultiplied colours stands in for evaluating the stops per pixel.
  std::vector<uint32_t> ramp(1025);
  for (size_t i = 0; i < ramp.size(); ++i) {
    const Color c = g.At(static_cast<double>(i) / 1024);
    const uint32_t a = c.alpha();
    // Cairo's ARGB32 wants colour channels already multiplied by alpha: red 255 at alpha 128 is
    // stored as 128.
    ramp[i] = (a << 24) | ((c.red() * a / 255) << 16) | ((c.green() * a / 255) << 8) |
              (c.blue() * a / 255);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      // Measured from the pixel's centre, hence the halves. As y points down, angles grow
      // clockwise on screen.
      double angle = std::atan2(y + 0.5 - cy, x + 0.5 - cx);
      // The angle as seen from the start of the sweep, one full turn at most.
      angle =
          g.start_angle + std::fmod(std::fmod(angle - g.start_angle, 2 * kPi) + 2 * kPi, 2 * kPi);
      // For a sweep from 0 to pi, a pixel straight above the centre has angle 3pi/2 and so t =
      // 1.5. Repeating turns that into 0.5; otherwise the clamp below makes it 1, the last colour.
      // A zero span gives the first colour everywhere.
      double t = span != 0 ? (angle - g.start_angle) / span : 0;
      if (g.tile_mode == TileMode::kRepeat) t -= std::floor(t);
      // t = 1 gives index 1024, which is why the ramp has 1025 entries.
      row[x] = ramp[static_cast<size_t>(std::clamp(t, 0.0, 1.0) * 1024)];
    }
  }
  // The pixels were written directly, so cairo has to be told before it draws from the surface.
  cairo_surface_mark_dirty(s.get());
  return Share(std::move(s));
}

// Blurred masks of simple shapes by their device-space geometry, so shadows and glows that
// repeat from frame to frame are blurred once.
using MaskKey = std::vector<int64_t>;
SurfaceLru<MaskKey>& MaskCache() {
  static SurfaceLru<MaskKey> cache(96);
  return cache;
}

// The square root of the area factor, so rotation does not affect it. Scaling by 2 and 2 gives 2;
// an uneven 2 by 8 gives the geometric mean, 4.
double TransformScale(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
}

}  // namespace

// The caller owns the returned reference and must destroy the pattern. `device_scale` matters just
// for sweeps, which are rendered to pixels; the other kinds are resolution independent.
cairo_pattern_t* CreateShaderPattern(const Shader& shader, double device_scale) {
  const Gradient& g = shader.gradient;
  const Rect& r = shader.rect;
  cairo_pattern_t* p = nullptr;
  switch (g.type) {
    case Gradient::Type::kLinear: {
      const Offset a = g.begin.WithinRect(r);
      const Offset b = g.end.WithinRect(r);
      p = cairo_pattern_create_linear(a.dx, a.dy, b.dx, b.dy);
      AddStops(p, g);
      cairo_pattern_set_extend(p, Extend(g.tile_mode));
      break;
    }
    case Gradient::Type::kRadial: {
      const Offset c = g.center.WithinRect(r);
      // The radius is a fraction of the shorter side: 0.5 in a 200 by 100 rectangle is 50. The
      // tiny minimum below keeps an empty rectangle from giving a zero radius.
      const double radius = g.radius * std::min(r.width(), r.height());
      p = cairo_pattern_create_radial(c.dx, c.dy, 0, c.dx, c.dy, std::max(radius, 1e-6));
      AddStops(p, g);
      cairo_pattern_set_extend(p, Extend(g.tile_mode));
      break;
    }
    case Gradient::Type::kSweep: {
      const int w = std::max(1, static_cast<int>(std::ceil(r.width() * device_scale)));
      const int h = std::max(1, static_cast<int>(std::ceil(r.height() * device_scale)));
      const Offset c = g.center.WithinRect(r);
      const double cx = (c.dx - r.left) * device_scale;
      const double cy = (c.dy - r.top) * device_scale;
      // The key holds the size and the centre relative to the rectangle but not the rectangle's
      // position, so equal rings in different places share one surface.
      const SweepKey key = MakeSweepKey(g, w, h, cx, cy);
      SharedSurface s = SweepCache().Find(key);
      if (!s) {
        s = RenderSweep(g, w, h, cx, cy);
        SweepCache().Put(key, s);
      }
      // The pattern takes its own reference, so it stays valid if the cache later drops the
      // surface.
      p = cairo_pattern_create_for_surface(s.get());
      cairo_matrix_t m;
      // Maps canvas coordinates to surface pixels; the translation, though added last, is applied
      // first. With r.left = 10 and a scale of 2, x = 15 reads pixel column 10.
      cairo_matrix_init_scale(&m, device_scale, device_scale);
      cairo_matrix_translate(&m, -r.left, -r.top);
      cairo_pattern_set_matrix(p, &m);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
      break;
    }
  }
  return p;
}

Canvas::Canvas(cairo_t* cr, double device_scale) : cr_(cr), device_scale_(device_scale) {}

// Handing out the raw context counts as a draw, because what the caller does with it cannot be
// seen from here.
cairo_t* Canvas::cairo() {
  ++draw_count_;
  return cr_;
}

void Canvas::Save() { cairo_save(cr_); }
void Canvas::Restore() { cairo_restore(cr_); }
void Canvas::Translate(Offset by) { cairo_translate(cr_, by.dx, by.dy); }
void Canvas::Scale(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void Canvas::Transform(const Matrix& m) {
  // The fields are in cairo_matrix_t's own order, with yx before xy; swapping them would turn a
  // rotation the other way.
  cairo_matrix_t cm{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  cairo_transform(cr_, &cm);
}
Matrix Canvas::transform() const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

// Narrows the current clip; it can be widened again only by restoring a state saved earlier. Cairo
// reads the antialias mode when clipping, so it is set before and put back afterwards for later
// drawing.
void Canvas::ClipRect(const Rect& r, bool anti_alias) {
  cairo_set_antialias(cr_, anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_clip(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
}

// Never returns an empty list. If cairo cannot express the clip as rectangles, such as a rounded
// one, or the clip is empty, the single result is the clip's bounding box, which may cover more
// than the clip does.
std::vector<Rect> Canvas::ClipRects() const {
  std::vector<Rect> rects;
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr_);
  if (list->status == CAIRO_STATUS_SUCCESS) {
    rects.reserve(list->num_rectangles);
    for (int i = 0; i < list->num_rectangles; ++i) {
      const cairo_rectangle_t& r = list->rectangles[i];
      rects.push_back(Rect::FromLTWH(r.x, r.y, r.width, r.height));
    }
  }
  // The list has to be destroyed even when its status reports an error.
  cairo_rectangle_list_destroy(list);
  if (rects.empty()) {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    rects.push_back({x1, y1, x2, y2});
  }
  return rects;
}

void Canvas::ClipRRect(const RRect& rr, bool anti_alias) {
  ClipPath(Path().AddRRect(rr), anti_alias);
}

void Canvas::ClipPath(const Path& path, bool anti_alias) {
  cairo_set_antialias(cr_, anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  path.Apply(cr_);
  cairo_clip(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
}

// A shader takes precedence over the colour. Everything set here, the operator included, stays on
// the context, so call it between a cairo save and restore.
void Canvas::SetSource(const Paint& paint) {
  if (paint.shader) {
    PatternPtr p(CreateShaderPattern(*paint.shader, device_scale_));
    // Cairo keeps its own reference to the source, so the pattern may be released at the end of
    // this block.
    cairo_set_source(cr_, p.get());
  } else {
    const Color c = paint.color;
    cairo_set_source_rgba(cr_, c.r(), c.g(), c.b(), c.a());
  }
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  switch (paint.blend) {
    case BlendMode::kSrcOver:
      break;
    case BlendMode::kSrcIn:
      op = CAIRO_OPERATOR_ATOP;  // keeps what lies outside the shape, unlike cairo's IN
      break;
    case BlendMode::kModulate:
    case BlendMode::kMultiply:
      op = CAIRO_OPERATOR_MULTIPLY;
      break;
    case BlendMode::kScreen:
      op = CAIRO_OPERATOR_SCREEN;
      break;
    case BlendMode::kPlus:
      op = CAIRO_OPERATOR_ADD;
      break;
    case BlendMode::kClear:
      op = CAIRO_OPERATOR_CLEAR;
      break;
    case BlendMode::kSrc:
      op = CAIRO_OPERATOR_SOURCE;
      break;
  }
  cairo_set_operator(cr_, op);
  cairo_set_antialias(cr_, paint.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr_, paint.stroke_width);
  cairo_set_line_cap(cr_, paint.cap == StrokeCap::kRound    ? CAIRO_LINE_CAP_ROUND
                          : paint.cap == StrokeCap::kSquare ? CAIRO_LINE_CAP_SQUARE
                                                            : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, paint.join == StrokeJoin::kRound   ? CAIRO_LINE_JOIN_ROUND
                           : paint.join == StrokeJoin::kBevel ? CAIRO_LINE_JOIN_BEVEL
                                                              : CAIRO_LINE_JOIN_MITER);
}

// `shape` must build its path on the context it is given, which is the mask's context when
// blurring. `bounds` is used just for sizing that mask and should not include the stroke or the
// blur, as the padding adds both.
template <typename F>
void Canvas::DrawShape(F&& shape, const Rect& bounds, const Paint& paint) {
  ++draw_count_;
  cairo_save(cr_);
  if (paint.blur_sigma <= 0) {
    SetSource(paint);
    shape(cr_);
    if (paint.style == PaintStyle::kFill) {
      cairo_fill(cr_);
    } else {
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
    return;
  }
  // Blurred: the shape is drawn into an alpha mask in device pixels, blurred, and the paint's
  // source is shown through it.
  const double scale = TransformScale(cr_);
  const double sigma = paint.blur_sigma * scale;
  // In canvas units, converted together with the corners below. Three sigmas hold nearly all of a
  // gaussian: sigma 4 with a stroke of 2 gives a padding of 14.
  const double pad =
      paint.blur_sigma * 3 + (paint.style == PaintStyle::kStroke ? paint.stroke_width : 0);
  double x1 = bounds.left - pad, y1 = bounds.top - pad, x2 = bounds.right + pad,
         y2 = bounds.bottom + pad;
  // A negative scale swaps the corners, so the minimum and maximum are taken after the conversion.
  cairo_user_to_device(cr_, &x1, &y1);
  cairo_user_to_device(cr_, &x2, &y2);
  // Rounding down to whole device pixels lets the finished mask be placed without resampling.
  const double dx = std::floor(std::min(x1, x2)), dy = std::floor(std::min(y1, y2));
  const int w = static_cast<int>(std::ceil(std::max(x1, x2) - dx));
  const int h = static_cast<int>(std::ceil(std::max(y1, y2) - dy));
  // Nothing is drawn for an empty or very large mask. The limit bounds the allocation: 8192 by
  // 8192 at one byte per pixel is 64 MiB.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
    cairo_restore(cr_);
    return;
  }
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
  {
    CairoPtr mc(cairo_create(mask.get()));
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // x0 and y0 are added after scaling, so subtracting here shifts by device pixels: the device
    // point (dx, dy) becomes the mask's (0, 0).
    m.x0 -= dx;
    m.y0 -= dy;
    cairo_set_matrix(mc.get(), &m);
    cairo_set_line_width(mc.get(), paint.stroke_width);
    shape(mc.get());
    if (paint.style == PaintStyle::kFill) {
      cairo_fill(mc.get());
    } else {
      cairo_stroke(mc.get());
    }
  }
  BlurSurface(mask.get(), sigma);
  // This must come before the identity matrix: cairo ties a source to the transform in force when
  // it is set, so a gradient set afterwards would be laid out in device pixels. The mask is in
  // device pixels already and needs the identity.
  SetSource(paint);
  cairo_identity_matrix(cr_);
  cairo_mask_surface(cr_, mask.get(), dx, dy);
  cairo_restore(cr_);
}

void Canvas::DrawRect(const Rect& r, const Paint& paint) {
  DrawShape([&](cairo_t* cr) { cairo_rectangle(cr, r.left, r.top, r.width(), r.height()); }, r,
            paint);
}

void Canvas::DrawRRect(const RRect& rr, const Paint& paint) {
  if (rr.radius.IsZero()) {
    DrawRect(rr.rect, paint);
    return;
  }
  const Path path = Path().AddRRect(rr);
  // The mask stores coverage without colour, so shadows of one shape in different colours share an
  // entry.
  if (paint.blur_sigma > 0 && paint.style == PaintStyle::kFill && !paint.shader) {
    // Cached mask: the blur depends only on the device-space size, radii, sigma and the
    // position within one device pixel.
    const double scale = TransformScale(cr_);
    double ox = rr.rect.left, oy = rr.rect.top;
    cairo_user_to_device(cr_, &ox, &oy);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // With rotation or skew, width and height no longer describe the shape on the device, so those
    // cases go to DrawShape at the end.
    if (m.xy == 0 && m.yx == 0) {
      // Rounds to quarter pixels, so tiny differences between frames still hit the cache: 10.1 and
      // 10.12 both become 40, while 10.2 becomes 41.
      auto q = [](double v) { return static_cast<int64_t>(std::lround(v * 4)); };
      const double pad = paint.blur_sigma * 3;
      MaskKey key{q(rr.rect.width() * scale),
                  q(rr.rect.height() * scale),
                  q(rr.radius.top_left.x * scale),
                  q(rr.radius.top_right.x * scale),
                  q(rr.radius.bottom_right.x * scale),
                  q(rr.radius.bottom_left.x * scale),
                  q(paint.blur_sigma * scale),
                  q(ox - std::floor(ox)),
                  q(oy - std::floor(oy))};
      SharedSurface mask = MaskCache().Find(key);
      // Kept on a whole pixel, with the fraction left inside the mask. With ox = 10.3 and a scaled
      // padding of 12, left is -2 and the shape starts 12.3 pixels into the mask.
      const double left = std::floor(ox) - std::ceil(pad * scale);
      const double top = std::floor(oy) - std::ceil(pad * scale);
      if (!mask) {
        // The two extra pixels make room for the padding rounded up and the fraction of a pixel. A
        // width of 100 with a padding of 12 gives 126, so a shape starting at 12.3 ends at 112.3
        // with 13.7 to spare.
        const int w = static_cast<int>(std::ceil(rr.rect.width() * scale + 2 * pad * scale)) + 2;
        const int h = static_cast<int>(std::ceil(rr.rect.height() * scale + 2 * pad * scale)) + 2;
        if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return;
        auto scaled = [scale](Radius r) { return Radius{r.x * scale, r.y * scale}; };
        const BorderRadius& k = rr.radius;
        const RRect device{
            Rect::FromLTWH(ox - left, oy - top, rr.rect.width() * scale, rr.rect.height() * scale),
            {scaled(k.top_left), scaled(k.top_right), scaled(k.bottom_right),
             scaled(k.bottom_left)}};
        mask = Share(BlurredRRectMask(w, h, device, paint.blur_sigma * scale));
        MaskCache().Put(key, mask);
      }
      ++draw_count_;
      cairo_save(cr_);
      // A plain colour at this point, so switching to the identity matrix next does not move the
      // source.
      SetSource(paint);
      cairo_identity_matrix(cr_);
      cairo_mask_surface(cr_, mask.get(), left, top);
      cairo_restore(cr_);
      return;
    }
  }
  DrawShape([&](cairo_t* cr) { path.Apply(cr); }, rr.rect, paint);
}

void Canvas::DrawCircle(Offset c, double radius, const Paint& paint) {
  // A circle is a square whose corner radius is half its side; going through DrawRRect lets
  // blurred dots and glows use the mask cache.
  if (paint.blur_sigma > 0 && paint.style == PaintStyle::kFill && !paint.shader) {
    DrawRRect(RRect::FromRectAndRadius(
                  Rect{c.dx - radius, c.dy - radius, c.dx + radius, c.dy + radius}, radius),
              paint);
    return;
  }
  DrawShape(
      [&](cairo_t* cr) {
        // Without a fresh path, cairo_arc would draw a line from the previous current point to the
        // start of the arc.
        cairo_new_path(cr);
        cairo_arc(cr, c.dx, c.dy, radius, 0, 2 * kPi);
        cairo_close_path(cr);
      },
      Rect{c.dx - radius, c.dy - radius, c.dx + radius, c.dy + radius}, paint);
}

void Canvas::DrawArc(const Rect& oval, double start, double sweep, bool use_center,
                     const Paint& paint) {
  Path path;
  // With the centre the result is a closed pie slice; without it, the bare arc. The whole oval
  // serves as bounds either way, which may be larger than the arc needs.
  if (use_center) {
    path.MoveTo(oval.center()).ArcTo(oval, start, sweep, false).Close();
  } else {
    path.ArcTo(oval, start, sweep, true);
  }
  DrawShape([&](cairo_t* cr) { path.Apply(cr); }, oval, paint);
}

void Canvas::DrawLine(Offset from, Offset to, const Paint& paint) {
  // A line has no area to fill, so the style is forced to stroke on a copy and the caller's paint
  // is left alone.
  Paint stroke = paint;
  stroke.style = PaintStyle::kStroke;
  DrawShape(
      [&](cairo_t* cr) {
        cairo_new_path(cr);
        cairo_move_to(cr, from.dx, from.dy);
        cairo_line_to(cr, to.dx, to.dy);
      },
      Rect{std::min(from.dx, to.dx), std::min(from.dy, to.dy), std::max(from.dx, to.dx),
           std::max(from.dy, to.dy)},
      stroke);
}

void Canvas::DrawPath(const Path& path, const Paint& paint) {
  cairo_save(cr_);
  path.Apply(cr_);
  double x1, y1, x2, y2;
  // Measures the path in canvas units without the stroke width, which DrawShape adds itself.
  cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
  cairo_restore(cr_);
  DrawShape([&](cairo_t* cr) { path.Apply(cr); }, Rect{x1, y1, x2, y2}, paint);
}

void Canvas::DrawImageRect(const RasterImage& image, const Rect& src, const Rect& dst,
                           const Paint& paint) {
  // Also protects the divisions by the destination's size below.
  if (src.IsEmpty() || dst.IsEmpty()) return;
  ++draw_count_;
  cairo_save(cr_);
  // Sampling stays inside the source rectangle (its whole pixels), so a slice never bleeds
  // the colours of its neighbours into its edges.
  const double sx = std::floor(src.left), sy = std::floor(src.top);
  SurfacePtr part(cairo_surface_create_for_rectangle(
      image.surface(), sx, sy, std::ceil(src.right) - sx, std::ceil(src.bottom) - sy));
  PatternPtr p(cairo_pattern_create_for_surface(part.get()));
  cairo_matrix_t m;
  // Maps a destination point back to the cut-out part: subtract dst, scale, then add the fraction
  // lost by rounding down. For src 10.25 to 20.25 drawn at 100 to 120, x = 110 gives 10 * 0.5 +
  // 0.25 = 5.25 in the part, which is 15.25 in the image.
  cairo_matrix_init_translate(&m, src.left - sx, src.top - sy);
  cairo_matrix_scale(&m, src.width() / dst.width(), src.height() / dst.height());
  cairo_matrix_translate(&m, -dst.left, -dst.top);
  cairo_pattern_set_matrix(p.get(), &m);
  cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_PAD);
  cairo_filter_t filter = CAIRO_FILTER_GOOD;
  switch (paint.filter_quality) {
    case FilterQuality::kNone:
      filter = CAIRO_FILTER_NEAREST;
      break;
    case FilterQuality::kLow:
      filter = CAIRO_FILTER_BILINEAR;
      break;
    case FilterQuality::kMedium:
    case FilterQuality::kHigh:
      break;
  }
  cairo_pattern_set_filter(p.get(), filter);
  Paint src_paint = paint;
  // SetSource is called for its operator and antialiasing; the source it sets is replaced by the
  // image right after, so building a gradient would be wasted work.
  src_paint.shader.reset();
  SetSource(src_paint);
  cairo_set_source(cr_, p.get());
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dst.width(), dst.height());
  // Clipping and then painting, instead of filling, lets the opacity be applied. Only the alpha of
  // the paint's colour has an effect on the image.
  cairo_clip(cr_);
  cairo_paint_with_alpha(cr_, paint.color.a());
  cairo_restore(cr_);
}

void Canvas::DrawText(const TextLayout& layout, Offset at) {
  ++draw_count_;
  cairo_save(cr_);
  // Cuts in height alone: the clip reaches 10000 units to either side, so wide text is not
  // trimmed. Clipping clears the current point, so the move to `at` has to follow it.
  if (layout.clip_height_ > 0) {
    cairo_rectangle(cr_, at.dx - 1e4, at.dy, 2e4, layout.clip_height_);
    cairo_clip(cr_);
  }
  cairo_move_to(cr_, at.dx, at.dy);
  switch (text_paint_) {
    case TextPaint::kStyled:
      // Black is the fallback for text without a colour; colour attributes in the layout override
      // it.
      cairo_set_source_rgba(cr_, 0, 0, 0, 1);
      pango_cairo_show_layout(cr_, layout.pango_layout());
      break;
    case TextPaint::kHidden:
      break;
    case TextPaint::kMarked:
      // Filling the glyph outlines ignores the layout's colour attributes, so the text comes out
      // in the marker colour alone.
      pango_cairo_layout_path(cr_, layout.pango_layout());
      cairo_set_source_rgba(cr_, kTextMarker.r(), kTextMarker.g(), kTextMarker.b(), 1);
      cairo_fill(cr_);
      break;
  }
  cairo_restore(cr_);
}

// Later drawing goes to a temporary group until a RestoreLayer. Each call needs exactly one
// matching RestoreLayer, as cairo's save and group stacks grow along with the opacities.
void Canvas::SaveLayer(double opacity) {
  cairo_save(cr_);
  cairo_push_group(cr_);
  layer_opacities_.push_back(opacity);
}

// Fades the layer as one picture: where two opaque shapes overlap in a layer of opacity 0.5, the
// lower one does not show through the upper.
void Canvas::RestoreLayer() {
  const double opacity = layer_opacities_.empty() ? 1 : layer_opacities_.back();
  if (!layer_opacities_.empty()) layer_opacities_.pop_back();
  cairo_pop_group_to_source(cr_);
  cairo_paint_with_alpha(cr_, opacity);
  cairo_restore(cr_);
}

// The mask's alpha decides how much shows, and the opacity given to SaveLayer is not applied. It
// is still popped so that an enclosing layer finds its own value.
void Canvas::RestoreLayer(cairo_pattern_t* mask) {
  if (!layer_opacities_.empty()) layer_opacities_.pop_back();
  cairo_pop_group_to_source(cr_);
  cairo_mask(cr_, mask);
  cairo_restore(cr_);
}

// Draws a surface rendered earlier with its top left at `at`, under the current transform and
// clip. Unlike the Draw methods it leaves the draw count unchanged.
void Canvas::CompositeCached(cairo_surface_t* surface, Offset at, double opacity) {
  cairo_save(cr_);
  cairo_set_source_surface(cr_, surface, at.dx, at.dy);
  cairo_paint_with_alpha(cr_, opacity);
  cairo_restore(cr_);
}

// As above, with the mask's alpha in place of a uniform opacity; the mask is placed by the current
// transform, not relative to `at`.
void Canvas::CompositeCached(cairo_surface_t* surface, Offset at, cairo_pattern_t* mask) {
  cairo_save(cr_);
  cairo_set_source_surface(cr_, surface, at.dx, at.dy);
  cairo_mask(cr_, mask);
  cairo_restore(cr_);
}

}  // namespace lumitrove::ui
