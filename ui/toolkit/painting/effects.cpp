/*
 * Render objects that change how a child is painted, by decorating, clipping, fading, blurring
 * what lies behind it, drawing around it or caching its picture, together with the container
 * widget that nests several such effects. Each paints its own part before or after handing over to
 * the proxy base class, and that order decides what lies on top. The backdrop blur and the repaint
 * boundary keep pixels between paints, each with a key of everything its pixels depend on, and
 * report a number that rises when those pixels are made again.
 */
#include "ui/toolkit/painting/effects.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/toolkit/painting/blur.h"

namespace lumitrove::ui {

// The painter may refer to the decoration, so it goes first, whatever order the members are
// declared in.
RenderDecoratedBox::~RenderDecoratedBox() { painter_.reset(); }

void RenderDecoratedBox::Set(const DecorationRef& decoration, DecorationPosition position) {
  SetPaintField(position_, position);
  // An equal decoration keeps the old painter and whatever it has loaded. Otherwise the painter is
  // dropped before the decoration it may refer to is replaced.
  if (decoration == decoration_) return;
  painter_.reset();
  decoration_ = decoration;
  MarkNeedsPaint();
}

void RenderDecoratedBox::Paint(PaintContext& context, Offset offset) {
  // The painter is made at the first paint after a change. Its callback captures `this`, which
  // holds because this object owns the painter.
  if (decoration_ && !painter_)
    painter_ = decoration_->CreateBoxPainter([this] { MarkNeedsPaint(); });
  if (painter_ && position_ == DecorationPosition::kBackground) {
    painter_->Paint(context.canvas(), offset, size());
  }
  RenderProxyBox::Paint(context, offset);
  if (painter_ && position_ == DecorationPosition::kForeground) {
    painter_->Paint(context.canvas(), offset, size());
  }
}

EdgeInsets RenderDecoratedBox::PaintOutset() const {
  EdgeInsets out = RenderProxyBox::PaintOutset();
  if (decoration_) {
    const EdgeInsets d = decoration_->PaintOutset();
    // The larger reach on each side is taken, not the sum, since decoration and child are both
    // measured from the same box: 4 and 10 give 10.
    out = {std::max(out.left, d.left), std::max(out.top, d.top), std::max(out.right, d.right),
           std::max(out.bottom, d.bottom)};
  }
  return out;
}

// Only a background decoration makes the box itself a hit target; a foreground one does not.
bool RenderDecoratedBox::HitTestSelf(Offset position) const {
  return decoration_ && position_ == DecorationPosition::kBackground &&
         decoration_->HitTest(size(), position);
}

namespace {

// Without a child, a container fills bounded room and is empty in unbounded room.
class RenderExpandWhereBounded final : public RenderObject {
 protected:
  void PerformLayout() override {
    const BoxConstraints& c = constraints();
    // With a maximum width of 200 and unbounded height this asks for 200 by 0, and Constrain then
    // applies any minimum.
    set_size(c.Constrain(
        {c.HasBoundedWidth() ? c.max_width : 0, c.HasBoundedHeight() ? c.max_height : 0}));
  }
};

struct ExpandWhereBounded {
  using RenderType = RenderExpandWhereBounded;
  void UpdateRenderObject(BuildContext&, RenderExpandWhereBounded&) const {}
};

}  // namespace

// Wraps the child from the inside out, so each step encloses the ones before it. The padding
// therefore lies within the decoration and the size limits, and the margin outside both: `width`
// includes the padding but not the margin.
WidgetRef Container::Build(BuildContext&) const {
  std::optional<BoxConstraints> limits = constraints;
  if (width || height) {
    limits = limits ? limits->Tighten(width, height) : BoxConstraints::TightFor(width, height);
  }
  WidgetRef current = child;
  // Tight limits already fix the size, so an empty container needs the filler only without them.
  if (!current && (!limits || !limits->IsTight())) current = ExpandWhereBounded{};
  if (alignment) current = Align{.alignment = *alignment, .child = current};
  if (padding != EdgeInsets{}) current = Padding{.padding = padding, .child = current};
  DecorationRef background = decoration;
  // `color` is a shorthand that counts only when no decoration is given.
  if (!background && color) background = BoxDecoration{.color = *color};
  if (clip != Clip::kNone && background) {
    // The clipper runs after Build has returned, so it holds its own reference to the decoration.
    // The clip goes inside the decorated box and so cuts the child but not the decoration's
    // shadows.
    const DecorationRef d = background;
    current = ClipPath{
        .clipper = [d](Size s) { return *d->ClipPath(Rect::FromLTWH(0, 0, s.width, s.height)); },
        .child = current,
        .anti_alias = clip == Clip::kAntiAlias};
  }
  if (background) current = DecoratedBox{.decoration = background, .child = current};
  if (foreground_decoration) {
    current = DecoratedBox{.decoration = foreground_decoration,
                           .child = current,
                           .position = DecorationPosition::kForeground};
  }
  if (limits) current = ConstrainedBox{.constraints = *limits, .child = current};
  if (margin != EdgeInsets{}) current = Padding{.padding = margin, .child = current};
  return current;
}

void RenderClip::Set(Shape shape, const BorderRadius& radius, std::function<Path(Size)> clipper,
                     bool anti_alias) {
  SetPaintField(shape_, shape);
  SetPaintField(radius_, radius);
  SetPaintField(anti_alias_, anti_alias);
  // A clipper function cannot be compared; a new one is taken as a new outline.
  clipper_ = std::move(clipper);
  // Other shapes do not use the clipper, so a new one alone gives them no reason to repaint.
  if (shape_ == Shape::kPath) MarkNeedsPaint();
}

Path RenderClip::ClipFor(Offset offset) const {
  const Rect r = Rect::FromOriginSize(offset, size());
  switch (shape_) {
    case Shape::kRect:
      return Path().AddRect(r);
    case Shape::kRRect:
      return Path().AddRRect(RRect{r, radius_});
    case Shape::kPath:
      // The clipper knows only the size and draws from (0, 0), so its path is moved to where the
      // box is painted. Without a clipper the box itself is the clip.
      return clipper_ ? clipper_(size()).Shift(offset) : Path().AddRect(r);
  }
  return Path().AddRect(r);
}

void RenderClip::Paint(PaintContext& context, Offset offset) {
  if (!child()) return;
  Canvas& canvas = context.canvas();
  canvas.Save();
  canvas.ClipPath(ClipFor(offset), anti_alias_);
  RenderProxyBox::Paint(context, offset);
  canvas.Restore();
}

// A rectangular or rounded clip cuts off whatever the child paints past the box, shadows included,
// so nothing reaches out.
EdgeInsets RenderClip::PaintOutset() const {
  // A clip path may reach out of the box; what lies under it is at most what the child paints.
  return shape_ == Shape::kPath ? RenderProxyBox::PaintOutset() : EdgeInsets{};
}

void RenderOpacity::Paint(PaintContext& context, Offset offset) {
  if (!child() || opacity <= 0) return;
  // Full opacity needs no layer. In between, the child is drawn whole into one and then faded, so
  // where two opaque shapes overlap at 0.5 only the upper one shows, not a mix of both.
  if (opacity >= 1) {
    RenderProxyBox::Paint(context, offset);
    return;
  }
  context.canvas().SaveLayer(opacity);
  RenderProxyBox::Paint(context, offset);
  context.canvas().RestoreLayer();
}

// Blurs what the target already holds under the current clip, then paints the child over it, so
// whatever is to be blurred must have been painted before.
void RenderBackdropFilter::Paint(PaintContext& context, Offset offset) {
  Canvas& canvas = context.canvas();
  cairo_t* cr = canvas.cairo_for_cache();
  cairo_surface_t* target = cairo_get_group_target(cr);
  // The blur reads pixels straight from memory, which only an image surface offers; on other
  // targets just the child is painted.
  if (sigma > 0 && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
    // The region to blur: the current clip in device pixels, within the target.
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    double corners[4][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}};
    double dx1 = 1e9, dy1 = 1e9, dx2 = -1e9, dy2 = -1e9;
    // All four corners are transformed because under a rotation any of them can be the outermost.
    for (auto& c : corners) {
      cairo_user_to_device(cr, &c[0], &c[1]);
      dx1 = std::min(dx1, c[0]);
      dy1 = std::min(dy1, c[1]);
      dx2 = std::max(dx2, c[0]);
      dy2 = std::max(dy2, c[1]);
    }
    double off_x = 0, off_y = 0;
    cairo_surface_get_device_offset(target, &off_x, &off_y);
    const int tw = cairo_image_surface_get_width(target);
    const int th = cairo_image_surface_get_height(target);
    // Rounding outwards takes in partly covered pixels, and the limits keep the row copies below
    // inside the target: with no offset, 10.3 to 20.2 becomes 10 to 21.
    const int px1 = std::max(0, static_cast<int>(std::floor(dx1 + off_x)));
    const int py1 = std::max(0, static_cast<int>(std::floor(dy1 + off_y)));
    const int px2 = std::min(tw, static_cast<int>(std::ceil(dx2 + off_x)));
    const int py2 = std::min(th, static_cast<int>(std::ceil(dy2 + off_y)));
    if (px2 > px1 && py2 > py1) {
      context.NoteBackdrop({px1 - off_x, py1 - off_y, px2 - off_x, py2 - off_y});
      const double device_sigma = sigma * canvas.device_scale();
      const std::optional<uint64_t> beneath = context.BeneathSignature();
      // The signature is cut to 52 bits so that a double holds it exactly; -1 cannot be mistaken
      // for one, as remainders are not negative.
      std::vector<double> key{double(px1),  double(py1),
                              double(px2),  double(py2),
                              device_sigma, beneath ? double(*beneath % (1ull << 52)) : -1};
      if (!beneath || key != cache_key_ || !cache_) {
        const int w = px2 - px1, h = py2 - py1;
        cache_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
        // Cairo may still have drawing pending for the surface, so it is flushed before its bytes
        // are read, and the copy is marked dirty after they are written directly.
        cairo_surface_flush(target);
        const uint8_t* src = cairo_image_surface_get_data(target);
        const int ss = cairo_image_surface_get_stride(target);
        uint8_t* dst = cairo_image_surface_get_data(cache_.get());
        const int ds = cairo_image_surface_get_stride(cache_.get());
        for (int y = 0; y < h; ++y) {
          // Rows are copied one at a time because the two surfaces can have different strides.
          std::memcpy(dst + y * ds, src + (py1 + y) * ss + px1 * 4, static_cast<size_t>(w) * 4);
        }
        cairo_surface_mark_dirty(cache_.get());
        BlurSurface(cache_.get(), device_sigma, BlurEdges::kClamp);
        // Without a signature there is no telling whether the pixels beneath have changed. The key
        // is left empty, which matches no later key, and the blur is made afresh each time.
        cache_key_ = beneath ? key : std::vector<double>{};
        ++blur_count_;
      }
      cairo_save(cr);
      cairo_identity_matrix(cr);
      // The blurred pixels must replace the sharp ones; the default operator would blend them
      // where they are translucent. The clip still applies, so pixels outside it stay as they
      // were.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, cache_.get(), px1 - off_x, py1 - off_y);
      cairo_paint(cr);
      cairo_restore(cr);
      context.NoteCachedLayer(reinterpret_cast<uintptr_t>(this), blur_count_);
    }
  }
  RenderProxyBox::Paint(context, offset);
}

void RenderCustomPaint::Set(PainterRef painter, PainterRef foreground, Size preferred) {
  auto differs = [](const PainterRef& a, const PainterRef& b) {
    if (a == b) return false;
    if (!a || !b) return true;
    const CustomPainter& before = *a;
    const CustomPainter& after = *b;
    // Painters of different types always repaint, so ShouldRepaint is only ever handed one of its
    // own type.
    return typeid(before) != typeid(after) || before.ShouldRepaint(after);
  };
  // This has to come before the moves below, which overwrite the old painters it compares with.
  if (differs(painter, painter_) || differs(foreground, foreground_)) MarkNeedsPaint();
  painter_ = std::move(painter);
  foreground_ = std::move(foreground);
  SetLayoutField(preferred_, preferred);
}

void RenderCustomPaint::PerformLayout() {
  if (child()) {
    RenderProxyBox::PerformLayout();
  } else {
    // The preferred size counts only without a child; otherwise the proxy's layout decides.
    set_size(constraints().Constrain(preferred_));
  }
}

void RenderCustomPaint::Paint(PaintContext& context, Offset offset) {
  Canvas& canvas = context.canvas();
  if (painter_) {
    // The painter draws from (0, 0) of its own box, and the save and restore keep its transform
    // and clip from reaching the child.
    canvas.Save();
    canvas.Translate(offset);
    painter_->Paint(canvas, size());
    canvas.Restore();
  }
  RenderProxyBox::Paint(context, offset);
  if (foreground_) {
    canvas.Save();
    canvas.Translate(offset);
    foreground_->Paint(canvas, size());
    canvas.Restore();
  }
}

RenderRepaintBoundary::RenderRepaintBoundary() {
  static uint64_t next_id = 0;
  // Ids start at 1 and are not handed out again, so a new boundary is not taken for a destroyed
  // one.
  id_ = ++next_id;
}

void RenderRepaintBoundary::Paint(PaintContext& context, Offset offset) {
  if (!child() || size().IsEmpty()) return;
  Canvas& canvas = context.canvas();
  // The recorded picture holds text as styled, since its canvas starts in that mode, so the other
  // modes paint the child directly.
  if (canvas.text_paint() != TextPaint::kStyled) {
    RenderProxyBox::Paint(context, offset);
    return;
  }
  cairo_t* cr = canvas.cairo_for_cache();
  const double ds = canvas.device_scale();
  NotePainted(ds);
  const EdgeInsets o = PaintOutset();
  const Rect painted{offset.dx - o.left, offset.dy - o.top, offset.dx + size().width + o.right,
                     offset.dy + size().height + o.bottom};
  double cx1, cy1, cx2, cy2;
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  if (painted.Inflate(1).Intersect({cx1, cy1, cx2, cy2}).IsEmpty()) {
    // Nothing of it would show. A change inside is recorded when it next comes into view.
    if (needs_paint()) picture_.reset();
    context.NoteCachedLayer(id_, version_);
    return;
  }
  double ox = painted.left, oy = painted.top;
  cairo_user_to_device(cr, &ox, &oy);
  // The picture is recorded at the position's fraction of a device pixel, so compositing it
  // lands on whole pixels and never resamples.
  const Offset fraction{(ox * ds - std::floor(ox * ds)) / ds, (oy * ds - std::floor(oy * ds)) / ds};
  // The position enters only as its fraction, so a move by whole device pixels can reuse the
  // picture.
  const std::vector<double> key{size().width, size().height, ds,      fraction.dx, fraction.dy,
                                o.left,       o.top,         o.right, o.bottom};
  if (needs_paint() || key != key_ || !picture_) {
    // Makes room for the shift by the fraction, with a pixel to spare: 50 wide at scale 2 with a
    // fraction of 0.3 gives ceil(100.6) + 1 = 102.
    const int w = static_cast<int>(std::ceil(painted.width() * ds + fraction.dx * ds)) + 1;
    const int h = static_cast<int>(std::ceil(painted.height() * ds + fraction.dy * ds)) + 1;
    if (picture_ && cairo_image_surface_get_width(picture_.get()) == w &&
        cairo_image_surface_get_height(picture_.get()) == h) {
      // Recorded again at the same size (an animation inside, an image that arrived): the
      // surface is cleared and kept. A new one would be fresh memory, and touching every page
      // of it again costs more than drawing into it.
      cairo_surface_flush(picture_.get());
      std::memset(cairo_image_surface_get_data(picture_.get()), 0,
                  static_cast<size_t>(cairo_image_surface_get_stride(picture_.get())) * h);
      cairo_surface_mark_dirty(picture_.get());
    } else {
      picture_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    }
    cairo_surface_set_device_scale(picture_.get(), ds, ds);
    CairoPtr pcr(cairo_create(picture_.get()));
    Canvas picture_canvas(pcr.get(), ds);
    PaintContext picture_context(picture_canvas, picture_.get());
    // The child starts past the left and top outsets so that its shadows fit: with an outset of 8
    // and a fraction of 0.3 it sits at 8.3, and compositing takes both off again.
    picture_context.PaintChild(*child(), fraction + Offset{o.left, o.top});
    cairo_surface_flush(picture_.get());
    key_ = key;
    // Rises only when the picture is recorded, so an unchanged number means unchanged pixels.
    ++version_;
  }
  context.NoteCachedLayer(id_, version_);
  canvas.CompositeCached(picture_.get(), painted.origin() - fraction);
}

}  // namespace lumitrove::ui
