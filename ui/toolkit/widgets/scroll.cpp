/*
 * Keeps a scroll position and draws a child shifted by it. Wheel steps, drags, flings and
 * animations move the position through JumpTo, whose notification makes the viewport repaint
 * without a new layout. Layout works the other way, giving the controller its host and extents;
 * until that has happened it can jump but not run a motion. Painting prefers a kept picture of the
 * visible box, whose pixels are moved and patched where stale, and falls back to painting the
 * child directly.
 */
#include "ui/toolkit/widgets/scroll.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumitrove::ui {

namespace {
// Time constant of a fling's slowing down, and the speed below which it stops.
constexpr double kFlingSeconds = 0.325;
constexpr double kStopSpeed = 20;
}  // namespace

ScrollController::~ScrollController() = default;

// Listeners hear only of real changes. Callers find out that an end was reached by comparing the
// resulting offset with the one they asked for.
void ScrollController::JumpTo(double offset) {
  // Before the first layout the extent is unknown; the offset is kept as asked.
  const double next = host_ ? std::clamp(offset, 0.0, max_extent_) : std::max(0.0, offset);
  if (next == offset_) return;
  offset_ = next;
  NotifyListeners();
}

void ScrollController::StopMotion() {
  if (ticker_) ticker_->Stop();
}

// Runs a motion that maps seconds since the start to an offset, with an empty result meaning it is
// finished. A new motion replaces the ticker of the previous one. Without a host there is no frame
// clock, and the call does nothing.
void ScrollController::Start(std::function<std::optional<double>(double)> motion) {
  if (!host_) return;
  ticker_ = std::make_unique<Ticker>(host_, [this, motion](Duration elapsed) {
    const std::optional<double> at = motion(std::chrono::duration<double>(elapsed).count());
    if (!at) {
      ticker_->Stop();
      return;
    }
    JumpTo(*at);
    // Ran into an end: the motion is over.
    if (offset_ != *at) ticker_->Stop();
  });
  ticker_->Start();
}

void ScrollController::AnimateTo(double offset, Duration duration, Curve curve) {
  const double from = offset_;
  // Clamping the target first lets the curve ease over the distance really covered: with a maximum
  // of 500, a request for 800 slows down into 500 instead of hitting it at speed.
  const double to = host_ ? std::clamp(offset, 0.0, max_extent_) : offset;
  // This also keeps a zero duration away from the division by seconds below.
  if (duration.count() <= 0 || !host_) {
    JumpTo(to);
    return;
  }
  const double seconds = std::chrono::duration<double>(duration).count();
  // The last frame lands exactly on the target.
  Start([this, from, to, seconds, curve](double t) -> std::optional<double> {
    if (t >= seconds) {
      JumpTo(to);
      return std::nullopt;
    }
    return from + (to - from) * curve.Transform(t / seconds);
  });
}

// The speed decays as exp(-t / 0.325) and the offset is its integral. At 1000 per second the
// motion ends after about 1.27 s, when the speed falls to 20, having covered 0.325 * (1000 - 20) =
// 318.5, unless an end comes first.
void ScrollController::Fling(double velocity) {
  if (std::abs(velocity) < kStopSpeed) return;
  const double from = offset_;
  Start([from, velocity](double t) -> std::optional<double> {
    const double decay = std::exp(-t / kFlingSeconds);
    if (std::abs(velocity * decay) < kStopSpeed) return std::nullopt;
    return from + velocity * kFlingSeconds * (1 - decay);
  });
}

// Called from the viewport's layout. Content shorter than the viewport gives a negative extent,
// stored as 0. An offset set before the first layout, or left beyond the end by shrinking content,
// is pulled back here: 900 becomes 600 when the maximum drops to 600.
void ScrollController::SetExtents(TreeHost* host, double max_extent, double viewport_extent) {
  host_ = host;
  max_extent_ = std::max(0.0, max_extent);
  viewport_extent_ = viewport_extent;
  const double clamped = std::clamp(offset_, 0.0, max_extent_);
  if (clamped != offset_) {
    offset_ = clamped;
    NotifyListeners();
  }
}

RenderViewport::~RenderViewport() {
  // The controller is held by plain pointer and may be gone before the viewport; the liveness
  // token is checked before the pointer is touched.
  if (controller_ && !controller_alive_.expired()) controller_->RemoveListener(listener_);
}

// A controller that differs from the current one must not be null, since it is used at once. The
// listener moves from the old controller to the new one, provided the old one still exists.
void RenderViewport::Set(ScrollController* controller, Axis axis, ScrollPhysics physics,
                         Color scrollbar, double trailing_fade, TreeHost* host) {
  host_ = host;
  if (controller != controller_) {
    if (controller_ && !controller_alive_.expired()) controller_->RemoveListener(listener_);
    controller_ = controller;
    controller_alive_ = controller->liveness();
    listener_ = controller_->AddListener([this] { MarkNeedsPaint(); });
    // Extents are handed over only in layout, so a new controller needs one even if no size
    // changes.
    MarkNeedsLayout();
  }
  SetLayoutField(axis_, axis);
  SetPaintField(physics_, physics);
  SetPaintField(scrollbar_, scrollbar);
  SetPaintField(trailing_fade_, trailing_fade);
}

// The child may grow without limit along the scroll axis but keeps the incoming limits across it.
void RenderViewport::PerformLayout() {
  const BoxConstraints& c = constraints();
  const bool vertical = axis_ == Axis::kVertical;
  if (!child()) {
    set_size(c.Biggest());
    return;
  }
  child()->Layout(vertical ? BoxConstraints{c.min_width, c.max_width, 0, kInfinity}
                           : BoxConstraints{0, kInfinity, c.min_height, c.max_height});
  child()->parent_data().offset = {};
  const Size content = child()->size();
  Size s = c.Constrain(content);
  // A bounded viewport fills its space even when the content is shorter. An unbounded one takes
  // the content's length and so has nothing to scroll.
  if (vertical && c.HasBoundedHeight()) s.height = c.max_height;
  if (!vertical && c.HasBoundedWidth()) s.width = c.max_width;
  set_size(s);
  const double viewport = vertical ? s.height : s.width;
  const double length = vertical ? content.height : content.width;
  // Content of 1000 in a viewport of 600 gives a maximum offset of 400.
  controller_->SetExtents(host_, length - viewport, viewport);
}

// Relies on the scale stored by the last Paint. At scale 1.5 an offset of 10.5 is 15.75 device
// pixels, rounded to 16, which is about 10.67.
Offset RenderViewport::Shift() const {
  const double o = controller_ ? controller_->offset() : 0;
  // Whole device pixels, so the picture moves by whole pixels and text keeps to the grid.
  const double snapped = std::round(o * device_scale_) / device_scale_;
  return axis_ == Axis::kVertical ? Offset{0, -snapped} : Offset{-snapped, 0};
}

namespace {

// Moves a surface's pixels by (dx, dy); what is left behind keeps its old pixels.
void MovePixels(cairo_surface_t* surface, int dx, int dy) {
  // Cairo requires a flush before its pixels are touched directly, and the dirty mark afterwards
  // so that it drops anything cached from them.
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  if (dy != 0) {
    // Source and target rows overlap, hence memmove. For dy = -30, row 30 goes to row 0. The
    // caller keeps the shift smaller than the surface; otherwise the byte count would go negative
    // and wrap.
    std::memmove(data + std::max(dy, 0) * stride, data + std::max(-dy, 0) * stride,
                 static_cast<size_t>(h - std::abs(dy)) * stride);
  }
  if (dx != 0) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = data + y * stride;
      std::memmove(row + std::max(dx, 0) * 4, row + std::max(-dx, 0) * 4,
                   static_cast<size_t>(w - std::abs(dx)) * 4);
    }
  }
  cairo_surface_mark_dirty(surface);
}

void AddRect(cairo_region_t* region, int x, int y, int w, int h) {
  const cairo_rectangle_int_t r{x, y, w, h};
  if (w > 0 && h > 0) cairo_region_union_rectangle(region, &r);
}

}  // namespace

// Returns nothing when the fade is off or the end has been reached. With a fade of 40 and 10 left
// to scroll, strength is 0.25 and the content keeps an alpha of 0.75 at the edge.
std::optional<RenderViewport::EdgeFade> RenderViewport::TrailingFade(Offset offset) const {
  const double beyond = controller_->max_extent() - controller_->offset();
  if (trailing_fade_ <= 0 || beyond <= 0) return std::nullopt;
  // Eases in over the last stretch of scrolling, so the last row comes to rest unfaded.
  const double strength = std::min(1.0, beyond / trailing_fade_);
  const Rect box = Rect::FromOriginSize(offset, size());
  const bool vertical = axis_ == Axis::kVertical;
  const double edge = vertical ? box.bottom : box.right;
  // In a box shorter than the fade the band covers the whole box and the solid part is empty.
  const double start = std::max(vertical ? box.top : box.left, edge - trailing_fade_);
  EdgeFade fade{.solid = vertical ? Rect{box.left, box.top, box.right, start}
                                  : Rect{box.left, box.top, start, box.bottom},
                .band = vertical ? Rect{box.left, start, box.right, box.bottom}
                                 : Rect{start, box.top, box.right, box.bottom},
                .alpha = PatternPtr(vertical ? cairo_pattern_create_linear(0, start, 0, edge)
                                             : cairo_pattern_create_linear(start, 0, edge, 0))};
  cairo_pattern_add_color_stop_rgba(fade.alpha.get(), 0, 0, 0, 0, 1);
  cairo_pattern_add_color_stop_rgba(fade.alpha.get(), 1, 0, 0, 0, 1 - strength);
  return fade;
}

// True means the viewport is dealt with, even if nothing of it was visible; false tells Paint to
// draw the child itself. The picture holds only the box, not the whole content, so its size
// doesn't grow with the content's length.
bool RenderViewport::PaintThroughPicture(PaintContext& context, Offset offset,
                                         const EdgeFade* fade) {
  if (live_) return false;
  Canvas& canvas = context.canvas();
  cairo_t* cr = canvas.cairo_for_cache();
  // Pixels are reused as they are only where the content lands on the target unscaled.
  cairo_matrix_t m;
  // Cairo keeps the device scale apart from this matrix, so a high-density target still passes
  // with factors of 1. Translation is allowed and is accounted for below.
  cairo_get_matrix(cr, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
  const double ds = device_scale_;
  const Rect box = Rect::FromOriginSize(offset, size());
  double cx1, cy1, cx2, cy2;
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  const Rect shown = box.Intersect({cx1, cy1, cx2, cy2});
  if (shown.IsEmpty()) {
    // A change inside is painted when the box next shows.
    if (child()->needs_paint()) picture_.reset();
    return true;
  }
  // The picture starts at the whole device pixel at or before the box's corner.
  const double px = (offset.dx + m.x0) * ds, py = (offset.dy + m.y0) * ds;
  // At scale 1.5 a corner at 5 falls on device pixel 7.5: the picture starts at pixel 7 and the
  // content half a pixel in, so it has the same subpixel position as when painted directly.
  const Offset fraction{(px - std::floor(px)) / ds, (py - std::floor(py)) / ds};
  // The leading fraction needs room too: 100 wide at scale 1.5 with half a pixel before it takes
  // 151 pixels.
  const int w = static_cast<int>(std::ceil(size().width * ds + fraction.dx * ds));
  const int h = static_cast<int>(std::ceil(size().height * ds + fraction.dy * ds));
  // Any difference here makes the old pixels useless. The scroll shift is left out, because it is
  // handled by moving pixels.
  const std::vector<double> key{size().width, size().height, ds, fraction.dx, fraction.dy};
  const Offset shift = Shift();
  // Shift is already on whole device pixels; rounding only removes floating-point error.
  const int dx = static_cast<int>(std::lround(shift.dx * ds));
  const int dy = static_cast<int>(std::lround(shift.dy * ds));

  // Collects, in device pixels of the picture, what has to be painted again.
  RegionPtr stale(cairo_region_create());
  if (!picture_ || key != picture_key_) {
    picture_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    cairo_surface_set_device_scale(picture_.get(), ds, ds);
    picture_key_ = key;
    AddRect(stale.get(), 0, 0, w, h);
  } else {
    const int mx = dx - picture_dx_, my = dy - picture_dy_;
    // After a move of a full box or more no old pixel stays in view, and MovePixels needs a
    // smaller shift.
    if (std::abs(mx) >= w || std::abs(my) >= h) {
      AddRect(stale.get(), 0, 0, w, h);
    } else if (mx != 0 || my != 0) {
      MovePixels(picture_.get(), mx, my);
      // The strip that came into view, and the edge pixels the box covers only in part, which
      // moved inside.
      if (mx != 0) {
        AddRect(stale.get(), mx > 0 ? 0 : w + mx - 1, 0, std::abs(mx) + 1, h);
        AddRect(stale.get(), mx > 0 ? w - 1 : 0, 0, 1, h);
      }
      // Scrolling down by 30 pixels in a picture 600 high gives my = -30: rows 569 to 599 are
      // repainted, along with row 0, which now holds what used to be a full inner row.
      if (my != 0) {
        AddRect(stale.get(), 0, my > 0 ? 0 : h + my - 1, w, std::abs(my) + 1);
        AddRect(stale.get(), 0, my > 0 ? h - 1 : 0, w, 1);
      }
    }
    if (child()->needs_paint()) {
      // Whatever changed inside lies within the region this frame repaints.
      const Offset origin = offset - fraction;
      // Rounded outwards, so pixels touched only in part are repainted as well.
      const int x1 = static_cast<int>(std::floor((shown.left - origin.dx) * ds));
      const int y1 = static_cast<int>(std::floor((shown.top - origin.dy) * ds));
      const int x2 = static_cast<int>(std::ceil((shown.right - origin.dx) * ds));
      const int y2 = static_cast<int>(std::ceil((shown.bottom - origin.dy) * ds));
      AddRect(stale.get(), x1, y1, x2 - x1, y2 - y1);
    }
  }
  picture_dx_ = dx;
  picture_dy_ = dy;
  const cairo_rectangle_int_t all{0, 0, w, h};
  // Outward rounding can reach past the picture, and the pixel count below should cover only what
  // is really painted.
  cairo_region_intersect_rectangle(stale.get(), &all);
  if (!cairo_region_is_empty(stale.get())) {
    {
      CairoPtr pcr(cairo_create(picture_.get()));
      // Without antialiasing the clip follows whole pixels, even where dividing by the scale is
      // inexact. Normal smoothing is restored before the content is drawn.
      cairo_set_antialias(pcr.get(), CAIRO_ANTIALIAS_NONE);
      for (int i = 0; i < cairo_region_num_rectangles(stale.get()); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(stale.get(), i, &r);
        cairo_rectangle(pcr.get(), r.x / ds, r.y / ds, r.width / ds, r.height / ds);
        // Rectangles of a cairo region don't overlap, so no pixel is counted twice.
        painted_pixels_ += static_cast<uint64_t>(r.width) * r.height;
      }
      cairo_clip(pcr.get());
      cairo_set_antialias(pcr.get(), CAIRO_ANTIALIAS_DEFAULT);
      // The picture is transparent, so new content would blend with the old pixels if they weren't
      // erased first.
      cairo_set_operator(pcr.get(), CAIRO_OPERATOR_CLEAR);
      cairo_paint(pcr.get());
      cairo_set_operator(pcr.get(), CAIRO_OPERATOR_OVER);
      Canvas picture_canvas(pcr.get(), ds);
      picture_canvas.ClipRect(Rect::FromOriginSize(fraction, size()), false);
      std::vector<Rect> backdrops;
      PaintContext picture_context(picture_canvas, picture_.get(), &backdrops);
      picture_context.PaintChild(*child(), fraction + shift);
      // Content that reported a backdrop isn't kept in a picture. The flag makes later calls give
      // up at the top, and this frame is painted directly.
      if (!backdrops.empty()) {
        live_ = true;
        picture_.reset();
        return false;
      }
    }
    cairo_surface_flush(picture_.get());
    // A move leaves a stale strip just as a change does, so an unchanged version means unchanged
    // pixels.
    ++version_;
  }
  context.NoteCachedLayer(reinterpret_cast<uintptr_t>(this), version_);
  const Offset at = offset - fraction;
  if (!fade) {
    canvas.CompositeCached(picture_.get(), at);
    return true;
  }
  // Composited through the fade's alpha only where it fades: a masked composite costs more.
  canvas.Save();
  canvas.ClipRect(fade->solid, false);
  canvas.CompositeCached(picture_.get(), at);
  canvas.Restore();
  canvas.Save();
  // The two clips split the box at the start of the fade, so no part of it is composited twice.
  canvas.ClipRect(fade->band, false);
  canvas.CompositeCached(picture_.get(), at, fade->alpha.get());
  canvas.Restore();
  return true;
}

void RenderViewport::Paint(PaintContext& context, Offset offset) {
  if (!child()) return;
  Canvas& canvas = context.canvas();
  // Stored before any use of Shift, which rounds by it.
  device_scale_ = canvas.device_scale();
  NotePainted(device_scale_);
  // Texts painted another way than styled are never recorded in the picture.
  const bool styled = canvas.text_paint() == TextPaint::kStyled;
  const std::optional<EdgeFade> fade = TrailingFade(offset);
  if (!styled || !PaintThroughPicture(context, offset, fade ? &*fade : nullptr)) {
    // Painted live, the content may change without the picture seeing it.
    if (styled) picture_.reset();
    canvas.Save();
    canvas.ClipRect(Rect::FromOriginSize(offset, size()), false);
    // A layer lets the fade act on the finished content as a whole, not on each drawn piece.
    if (fade) canvas.SaveLayer(1);
    context.PaintChild(*child(), offset + Shift());
    if (fade) canvas.RestoreLayer(fade->alpha.get());
    canvas.Restore();
  }
  // The scrollbar goes straight onto the target after the content, so it isn't faded, and a moving
  // thumb never makes the picture stale.
  const double max = controller_->max_extent();
  if (max <= 0 || physics_ == ScrollPhysics::kNever || scrollbar_.alpha() == 0) return;
  const bool vertical = axis_ == Axis::kVertical;
  const double track = vertical ? size().height : size().width;
  // The thumb takes the visible share of the track: a viewport of 600 with 1400 to scroll gives
  // 360000 / 2000 = 180, and at offset 700 it starts at 210. Very long content stops shrinking it
  // at 24.
  const double thumb = std::max(24.0, track * track / (track + max));
  const double at = controller_->offset() / max * (track - thumb);
  ui::Paint p;
  p.color = scrollbar_;
  const Rect r = vertical ? Rect::FromLTWH(offset.dx + size().width - 6, offset.dy + at, 4, thumb)
                          : Rect::FromLTWH(offset.dx + at, offset.dy + size().height - 6, thumb, 4);
  canvas.DrawRRect(RRect::FromRectAndRadius(r, 2), p);
}

// Adds the scrolled distance back, with the same rounding as the painting: at 100 scrolled down, y
// = 20 in the viewport is y = 120 in the child.
Matrix RenderViewport::ChildTransform(const RenderObject&) const {
  return Matrix::Translation(Offset{} - Shift());
}

bool RenderViewport::HandleEvent(const PointerEvent& event) {
  if (event.type != PointerEvent::Type::kScroll || physics_ == ScrollPhysics::kNever) return false;
  const double delta = axis_ == Axis::kVertical ? event.scroll_delta.dy : event.scroll_delta.dx;
  const double before = controller_->offset();
  // A fling left running would overwrite the wheel's step on its next tick.
  controller_->StopMotion();
  controller_->JumpTo(before + delta);
  // At an end the wheel goes on to an outer scroll view.
  return controller_->offset() != before;
}

namespace {

// Carries the settings from the widget tree to the render object, which decides itself what has
// changed.
struct Viewport {
  WidgetRef child;
  ScrollController* controller;
  Axis axis;
  ScrollPhysics physics;
  Color scrollbar;
  double trailing_fade;
  using RenderType = RenderViewport;
  void UpdateRenderObject(BuildContext& c, RenderViewport& r) const {
    r.Set(controller, axis, physics, scrollbar, trailing_fade, c.host());
  }
};

}  // namespace

WidgetRef ScrollViewState::Build(BuildContext&) {
  const SingleChildScrollView& w = widget();
  ScrollController* c = &controller();
  const bool vertical = w.axis == Axis::kVertical;
  // The padding is inside the viewport, so it scrolls with the content and counts towards its
  // length.
  WidgetRef viewport = Viewport{.child = Padding{.padding = w.padding, .child = w.child},
                                .controller = c,
                                .axis = w.axis,
                                .physics = w.physics,
                                .scrollbar = w.scrollbar_color,
                                .trailing_fade = w.trailing_fade};
  // With no gesture detector drags aren't taken here, though the controller can still move the
  // content.
  if (w.physics == ScrollPhysics::kNever) return viewport;
  return GestureDetector{.child = viewport,
                         .drag_axis = w.axis,
                         .on_drag_start = [c](const DragDetails&) { c->StopMotion(); },
                         .on_drag_update =
                             [c, vertical](const DragDetails& d) {
                               // The content follows the finger: a drag of 10 downwards lowers the
                               // offset by 10. The fling below reverses the velocity for the same
                               // reason.
                               c->JumpTo(c->offset() - (vertical ? d.delta.dy : d.delta.dx));
                             },
                         .on_drag_end =
                             [c, vertical](const DragDetails& d) {
                               c->Fling(-(vertical ? d.velocity.dy : d.velocity.dx));
                             }};
}

}  // namespace lumitrove::ui
