/*
 * Paints box decorations and wraps them so that they can stand wherever a general Decoration is
 * expected. A DecorationRef built from a BoxDecoration holds it in a shared holder, which makes
 * painters, clips, hit tests and comparisons from it. Painting first turns the box into one
 * outline, a circle or a rounded rectangle, and the fills, image, shadows and border are all
 * placed from that outline. The painter refers to the holder's decoration without owning it, so
 * the holder must outlive its painters.
 */
#include "ui/toolkit/painting/decoration.h"

#include <algorithm>

#include "ui/toolkit/painting/canvas.h"

namespace lumitrove::ui {
namespace {

class BoxDecorationPainter final : public BoxPainter {
 public:
  BoxDecorationPainter(const BoxDecoration& d, std::function<void()> on_changed)
      : d_(d), images_(std::move(on_changed)) {}
  void Paint(Canvas& canvas, Offset offset, std::optional<Size> size) override {
    // A box without a size has no rectangle to paint into, so nothing is drawn.
    if (!size) return;
    PaintBoxDecoration(canvas, Rect::FromOriginSize(offset, *size), d_, images_);
  }

 private:
  const BoxDecoration& d_;
  ImageRequester images_;
};

class BoxDecorationHolder final : public Decoration {
 public:
  explicit BoxDecorationHolder(BoxDecoration d) : d_(std::move(d)) {}
  std::unique_ptr<BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override {
    return std::make_unique<BoxDecorationPainter>(d_, std::move(on_changed));
  }
  std::optional<Path> ClipPath(const Rect& rect) const override {
    return Path().AddRRect(d_.Outline(rect));
  }
  // Only a circle is tested by its true shape; the rounded corners of a rectangle still count as
  // hits. In a 100 by 40 box the circle has radius 20 around (50, 20), so (10, 20) misses: 40
  // squared is more than 20 squared.
  bool HitTest(Size size, Offset p) const override {
    if (d_.shape == BoxShape::kCircle) {
      const double r = std::min(size.width, size.height) / 2;
      const double dx = p.dx - size.width / 2, dy = p.dy - size.height / 2;
      return dx * dx + dy * dy <= r * r;
    }
    return size.Contains(p);
  }
  // Compares by value, so two holders built apart from equal decorations are equal; another kind
  // of decoration fails the cast and is unequal.
  bool Equals(const Decoration& other) const override {
    auto* o = dynamic_cast<const BoxDecorationHolder*>(&other);
    return o && o->d_ == d_;
  }
  EdgeInsets PaintOutset() const override { return ShadowOutset(d_.shadows); }
  const BoxDecoration& box() const { return d_; }

 private:
  BoxDecoration d_;
};

// Stops at zero when shrinking: a radius of 4 shrunk by 6 becomes a square corner, not a negative
// radius.
Radius Grow(Radius r, double by) { return {std::max(0.0, r.x + by), std::max(0.0, r.y + by)}; }

RRect Spread(const RRect& rr, double spread) {
  return {rr.rect.Inflate(spread),
          {Grow(rr.radius.top_left, spread), Grow(rr.radius.top_right, spread),
           Grow(rr.radius.bottom_right, spread), Grow(rr.radius.bottom_left, spread)}};
}

// Draws the whole grown and shifted shape, under the box as well as around it, so it has to come
// before the fills.
void PaintOuterShadow(Canvas& canvas, const RRect& outline, const BoxShadow& s) {
  Paint p;
  p.color = s.color;
  p.blur_sigma = BlurRadiusToSigma(s.blur_radius);
  canvas.DrawRRect(Spread(outline, s.spread_radius).Shift(s.offset), p);
}

// An inset shadow is the blurred frame between a large rectangle and the shifted, shrunk
// outline, shown only inside the outline.
void PaintInsetShadow(Canvas& canvas, const RRect& outline, const BoxShadow& s) {
  const double sigma = BlurRadiusToSigma(s.blur_radius);
  // The sign is turned round: a positive spread shrinks the hole and so thickens the shadow inside
  // the box.
  const RRect hole = Spread(outline, -s.spread_radius).Shift(s.offset);
  // The outer edge is kept far enough away that its own blur does not show inside the outline.
  // With a sigma of 2 and an offset of (0, 3) the margin is 6 + 0 + 3 + 4 = 13.
  const Rect outer =
      outline.rect.Inflate(3 * sigma + std::abs(s.offset.dx) + std::abs(s.offset.dy) + 4);
  // The outer contour runs counter-clockwise and the outline clockwise, so the outline is a
  // hole under the non-zero fill rule.
  Path frame;
  frame.MoveTo({outer.left, outer.top})
      .LineTo({outer.left, outer.bottom})
      .LineTo({outer.right, outer.bottom})
      .LineTo({outer.right, outer.top})
      .Close()
      .AddRRect(hole);
  canvas.Save();
  canvas.ClipRRect(outline);
  Paint p;
  p.color = s.color;
  p.blur_sigma = sigma;
  canvas.DrawPath(frame, p);
  canvas.Restore();
}

}  // namespace

// A circle takes the shorter side as its diameter and sits in the middle: a 100 by 40 box gives
// one from x = 30 to x = 70. `border_radius` is ignored for it.
RRect BoxDecoration::Outline(const Rect& rect) const {
  if (shape == BoxShape::kCircle) {
    const double r = std::min(rect.width(), rect.height()) / 2;
    const Offset c = rect.center();
    return RRect::FromRectAndRadius(Rect{c.dx - r, c.dy - r, c.dx + r, c.dy + r}, r);
  }
  return RRect{rect, border_radius}.Normalized();
}

// The order of the steps is the stacking order. A gradient covers the plain colour, inset shadows
// must follow the fills and the image to be seen, and the border goes on top.
void PaintBoxDecoration(Canvas& canvas, const Rect& rect, const BoxDecoration& d,
                        ImageRequester& images) {
  const RRect outline = d.Outline(rect);
  for (const BoxShadow& s : d.shadows) {
    if (!s.inset) PaintOuterShadow(canvas, outline, s);
  }
  if (d.color && d.color->alpha() > 0) {
    Paint p;
    p.color = *d.color;
    canvas.DrawRRect(outline, p);
  }
  if (d.gradient) {
    Paint p;
    // The gradient spans the outline's rectangle, which for a circle is its square and not the
    // whole box.
    p.shader = Shader{*d.gradient, outline.rect};
    canvas.DrawRRect(outline, p);
  }
  if (d.image) {
    const double reduction =
        ImageReduction(canvas, outline.rect, CachedAssetPixelSize(d.image->asset), *d.image);
    // Without an image to paint yet, this step is skipped and the rest of the decoration still
    // appears.
    if (ImageRef image = images.Get(d.image->asset, d.image->scale, reduction)) {
      canvas.Save();
      canvas.ClipRRect(outline);
      PaintImage(canvas, outline.rect, *image, *d.image);
      canvas.Restore();
    }
  }
  for (const BoxShadow& s : d.shadows) {
    if (s.inset) PaintInsetShadow(canvas, outline, s);
  }
  if (d.border) {
    const Border& b = *d.border;
    if (b.IsUniform()) {
      if (b.top.width > 0 && b.top.color.alpha() > 0) {
        Paint p;
        p.color = b.top.color;
        p.style = PaintStyle::kStroke;
        p.stroke_width = b.top.width;
        // A stroke is centred on its line, so the line moves in by half the width: a border of 2
        // runs 1 inside the outline and covers exactly the outermost 2.
        canvas.DrawRRect(outline.Deflate(b.top.width / 2), p);
      }
    } else {
      // Sides of different widths or colours: only rectangles, each side a filled strip.
      auto strip = [&](const BorderSide& side, Rect r) {
        if (side.width <= 0) return;
        Paint p;
        p.color = side.color;
        canvas.DrawRect(r, p);
      };
      const Rect& r = outline.rect;
      // Strips overlap at the corners, where the left and right sides, drawn later, lie over the
      // top and bottom.
      strip(b.top, {r.left, r.top, r.right, r.top + b.top.width});
      strip(b.bottom, {r.left, r.bottom - b.bottom.width, r.right, r.bottom});
      strip(b.left, {r.left, r.top, r.left + b.left.width, r.bottom});
      strip(b.right, {r.right - b.right.width, r.top, r.right, r.bottom});
    }
  }
}

EdgeInsets ShadowOutset(const std::vector<BoxShadow>& shadows) {
  EdgeInsets out;
  for (const BoxShadow& s : shadows) {
    // Inset shadows are clipped to the outline and so add no reach.
    if (s.inset) continue;
    // A blurred shape is drawn with three sigmas of room around it, and a pixel of slack.
    const double reach = s.spread_radius + 3 * BlurRadiusToSigma(s.blur_radius) + 1;
    // The offset takes from one side what it adds to the other. A spread of 1, a sigma of 2 and an
    // offset of (0, 4) reach 1 + 6 + 1 = 8, giving 8 left and right, 4 at the top and 12 at the
    // bottom.
    out.left = std::max(out.left, reach - s.offset.dx);
    out.top = std::max(out.top, reach - s.offset.dy);
    out.right = std::max(out.right, reach + s.offset.dx);
    out.bottom = std::max(out.bottom, reach + s.offset.dy);
  }
  return out;
}

DecorationRef::DecorationRef(BoxDecoration box)
    : decoration_(std::make_shared<BoxDecorationHolder>(std::move(box))) {}

// Null for an empty reference and for a custom decoration. The pointer leads into the shared
// holder and is good only while something keeps that holder alive.
const BoxDecoration* DecorationRef::box() const {
  auto* h = dynamic_cast<const BoxDecorationHolder*>(decoration_.get());
  return h ? &h->box() : nullptr;
}

bool operator==(const DecorationRef& a, const DecorationRef& b) {
  // Also covers two empty references; past the next line both sides are known to be set.
  if (a.decoration_ == b.decoration_) return true;
  if (!a.decoration_ || !b.decoration_) return false;
  return a.decoration_->Equals(*b.decoration_);
}

}  // namespace lumitrove::ui
