/*
 * Implements box constraints, hit testing, painting and change reporting for the render tree.
 * Layout passes constraints down and sets sizes and child offsets, which painting and hit testing
 * then read, so layout has to come first. Changes travel the other way: a marked object flags
 * itself and its ancestors, then the root's callbacks learn where the damage lies and that a frame
 * is needed. Children are held by plain pointers and are not deleted here.
 */
#include "ui/toolkit/tree/render_object.h"

#include <algorithm>
#include <cmath>

namespace lumitrove::ui {

// An axis without a value keeps the defaults, from zero to infinity.
BoxConstraints BoxConstraints::TightFor(std::optional<double> width, std::optional<double> height) {
  BoxConstraints c;
  if (width) c.min_width = c.max_width = *width;
  if (height) c.min_height = c.max_height = *height;
  return c;
}

// Minimums stop at zero and maximums never fall below the new minimum. A width of 30 to 40 less 20
// gives 10 to 20; less 50 it gives 0 to 0 rather than a negative range.
BoxConstraints BoxConstraints::Deflate(const EdgeInsets& e) const {
  const double h = e.horizontal();
  const double v = e.vertical();
  const double min_w = std::max(0.0, min_width - h);
  const double min_h = std::max(0.0, min_height - v);
  return {min_w, std::max(min_w, max_width - h), min_h, std::max(min_h, max_height - v)};
}

// Both ends are clamped, so a tight 500 inside 0 to 200 becomes a tight 200.
BoxConstraints BoxConstraints::Enforce(const BoxConstraints& o) const {
  return {std::clamp(min_width, o.min_width, o.max_width),
          std::clamp(max_width, o.min_width, o.max_width),
          std::clamp(min_height, o.min_height, o.max_height),
          std::clamp(max_height, o.min_height, o.max_height)};
}

// A requested size is first clamped into the current range, so 300 within 0 to 200 becomes a tight
// 200; an axis without a request keeps its range.
BoxConstraints BoxConstraints::Tighten(std::optional<double> width,
                                       std::optional<double> height) const {
  BoxConstraints c = *this;
  if (width) c.min_width = c.max_width = std::clamp(*width, min_width, max_width);
  if (height) c.min_height = c.max_height = std::clamp(*height, min_height, max_height);
  return c;
}

double BoxConstraints::ConstrainWidth(double w) const {
  // The minimum is applied last, so it wins if the two limits ever cross.
  return std::max(min_width, std::min(max_width, w));
}
double BoxConstraints::ConstrainHeight(double h) const {
  return std::max(min_height, std::min(max_height, h));
}

// Each limit fixes one side and derives the other from the ratio, which must not be zero. With
// ratio 2, 400x200 under a maximum of 100x100 becomes 100x50. If the minimum height is 80, that
// turns into 160x80, and the final clamp gives 100x80, giving up the ratio.
Size BoxConstraints::ConstrainToRatio(Size s, double ratio) const {
  double w = s.width, h = s.height;
  if (w > max_width) {
    w = max_width;
    h = w / ratio;
  }
  if (h > max_height) {
    h = max_height;
    w = h * ratio;
  }
  if (w < min_width) {
    w = min_width;
    h = w / ratio;
  }
  if (h < min_height) {
    h = min_height;
    w = h * ratio;
  }
  return Constrain({w, h});
}

Size BoxConstraints::ConstrainKeepingAspect(Size s) const {
  if (IsTight()) return Smallest();
  // Returning here keeps a zero height out of the division below.
  if (s.IsEmpty()) return Constrain(s);
  return ConstrainToRatio(s, s.width / s.height);
}

bool HitTestResult::AddWithTransform(const Matrix& parent_to_child, Offset position_in_parent,
                                     const std::function<bool(HitTestResult&, Offset)>& test) {
  const Matrix saved = transform_;
  // Entries added during the test record this combined transform, window to parent first and then
  // parent to child. The saved one is put back afterwards so that the next sibling starts from the
  // parent's.
  transform_ = parent_to_child.Multiply(transform_);
  const bool hit = test(*this, parent_to_child.Apply(position_in_parent));
  transform_ = saved;
  return hit;
}

void PaintContext::PaintChild(RenderObject& child, Offset offset) {
  child.Paint(*this, offset);
  // Cleared here so that overrides of Paint need not do it themselves.
  child.needs_paint_ = false;
}

// Each value is mixed in by xor and then multiplication, so the same layers drawn in another order
// generally give another signature.
void PaintContext::NoteCachedLayer(uint64_t id, uint64_t version) {
  for (uint64_t v : {id, version}) {
    cached_hash_ ^= v;
    cached_hash_ *= 1099511628211ull;
  }
  ++cached_draws_;
}

std::optional<uint64_t> PaintContext::BeneathSignature() const {
  if (canvas_.draw_count() > 0) return std::nullopt;
  return cached_hash_ ^ cached_draws_;
}

void RenderObject::Layout(const BoxConstraints& constraints) {
  // The early return is why a change deep down must flag its ancestors: an unflagged one with
  // equal constraints would stop here and never reach it.
  if (!needs_layout_ && constraints == constraints_) return;
  constraints_ = constraints;
  PerformLayout();
  needs_layout_ = false;
  needs_paint_ = true;
}

void RenderObject::MarkNeedsLayout() {
  for (RenderObject* r = this; r; r = r->parent_) {
    r->needs_layout_ = true;
    r->needs_paint_ = true;
  }
  ReportDamage(true);
}

void RenderObject::MarkNeedsPaint() {
  // Every ancestor up to the root learns of it, so that no repaint cache above keeps a stale
  // picture (a child that was never painted may still carry the flag from its creation).
  for (RenderObject* r = this; r; r = r->parent_) r->needs_paint_ = true;
  ReportDamage(false);
}

// A single walk finds both the root and the nearest boundary, which may be this object itself. The
// callbacks are looked up on the root, so in a detached subtree without them nothing happens.
void RenderObject::ReportDamage(bool layout) {
  RenderObject* within = nullptr;
  RenderObject* root = this;
  for (RenderObject* r = this; r; r = r->parent_) {
    if (!within && r->is_repaint_boundary()) within = r;
    root = r;
  }
  if (root->on_damage_) root->on_damage_(within, layout);
  if (root->on_needs_frame_) root->on_needs_frame_();
}

void RenderObject::RequestFrame() {
  RenderObject* root = this;
  while (root->parent_) root = root->parent_;
  // No boundary and `layout` set is the widest damage that can be reported, though no object is
  // flagged for layout.
  if (root->on_damage_) root->on_damage_(nullptr, true);
  if (root->on_needs_frame_) root->on_needs_frame_();
}

void RenderObject::Paint(PaintContext& context, Offset offset) {
  VisitChildren(
      [&](RenderObject& child) { context.PaintChild(child, offset + child.parent_data().offset); });
}

bool RenderObject::HitTest(HitTestResult& result, Offset position) {
  if (!size_.Contains(position)) return false;
  // Children are asked first and add themselves before this object does, which gives the
  // innermost-first order. A hit in a child also spares the HitTestSelf call.
  if (HitTestChildren(result, position) || HitTestSelf(position)) {
    result.Add(this);
    return true;
  }
  return false;
}

bool RenderObject::HitTestChildren(HitTestResult& result, Offset position) {
  std::vector<RenderObject*> kids;
  VisitChildren([&](RenderObject& c) { kids.push_back(&c); });
  // Runs against the paint order, so where siblings overlap the one painted last gets the hit.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    RenderObject* child = *it;
    if (result.AddWithTransform(
            ChildTransform(*child), position,
            [child](HitTestResult& r, Offset p) { return child->HitTest(r, p); }))
      return true;
  }
  return false;
}

void RenderObject::VisitChildren(const std::function<void(RenderObject&)>&) const {}

void RenderObject::SetChildren(const std::vector<RenderObject*>& children) { (void)children; }

Matrix RenderObject::ChildTransform(const RenderObject& child) const {
  // A child placed at (10, 20) sees the parent's point (15, 25) as (5, 5).
  return Matrix::Translation(Offset{} - child.parent_data().offset);
}

// Recurses up to the root, whose coordinates are the window's, and applies the outermost transform
// first.
Matrix RenderObject::GlobalToLocal() const {
  if (!parent_) return Matrix{};
  return parent_->ChildTransform(*this).Multiply(parent_->GlobalToLocal());
}

Rect RenderObject::GlobalRect() const {
  const auto inverse = GlobalToLocal().Inverted();
  if (!inverse) return {};
  // Two opposite corners are mapped and then sorted, since a mirroring transform can swap them. A
  // transform without an inverse has already returned an empty rectangle.
  const Offset a = inverse->Apply({0, 0});
  const Offset b = inverse->Apply({size_.width, size_.height});
  return {std::min(a.dx, b.dx), std::min(a.dy, b.dy), std::max(a.dx, b.dx), std::max(a.dy, b.dy)};
}

void RenderObject::Adopt(RenderObject* child) {
  if (child) child->parent_ = this;
}

void RenderProxyBox::VisitChildren(const std::function<void(RenderObject&)>& visit) const {
  if (child_) visit(*child_);
}

void RenderProxyBox::SetChildren(const std::vector<RenderObject*>& children) {
  RenderObject* next = children.empty() ? nullptr : children.front();
  // A rebuild that hands over the same child ends here and costs no layout.
  if (next == child_) return;
  child_ = next;
  Adopt(child_);
  MarkNeedsLayout();
}

void RenderProxyBox::PerformLayout() {
  if (child_) {
    child_->Layout(constraints());
    child_->parent_data().offset = {};
    set_size(child_->size());
  } else {
    set_size(constraints().Smallest());
  }
}

bool RenderProxyBox::HitTestChildren(HitTestResult& result, Offset position) {
  return RenderObject::HitTestChildren(result, position);
}

void RenderProxyBox::Paint(PaintContext& context, Offset offset) {
  RenderObject::Paint(context, offset);
}

// Maps all four corners of what each child paints, since a transform may turn the box. In a parent
// 100 wide, a child at x 90, 20 wide with a right outset of 5, reaches 115 and so gives a right
// outset of 15. Children that stay inside add nothing.
EdgeInsets RenderObject::PaintOutset() const {
  EdgeInsets out;
  VisitChildren([this, &out](RenderObject& c) {
    const auto to_parent = ChildTransform(c).Inverted();
    if (!to_parent) return;
    const EdgeInsets o = c.PaintOutset();
    const Rect painted{-o.left, -o.top, c.size().width + o.right, c.size().height + o.bottom};
    for (const Offset corner :
         {painted.origin(), Offset{painted.right, painted.top},
          Offset{painted.left, painted.bottom}, Offset{painted.right, painted.bottom}}) {
      const Offset p = to_parent->Apply(corner);
      out.left = std::max(out.left, -p.dx);
      out.top = std::max(out.top, -p.dy);
      out.right = std::max(out.right, p.dx - size_.width);
      out.bottom = std::max(out.bottom, p.dy - size_.height);
    }
  });
  return out;
}

Rect RenderBoundaryBox::WindowRectNow(double device_scale) const {
  const EdgeInsets o = PaintOutset();
  const auto to_window = GlobalToLocal().Inverted();
  if (!to_window) return {};
  const Offset a = to_window->Apply({-o.left, -o.top});
  const Offset b = to_window->Apply({size().width + o.right, size().height + o.bottom});
  const Rect r{std::min(a.dx, b.dx), std::min(a.dy, b.dy), std::max(a.dx, b.dx),
               std::max(a.dy, b.dy)};
  // Rounds outwards and adds the slack pixel: at scale 2, a left edge of 10.4 becomes 20.8, then
  // 20, then 19, and a right edge of 30.3 becomes 60.6, then 61, then 62.
  return {std::floor(r.left * device_scale) - 1, std::floor(r.top * device_scale) - 1,
          std::ceil(r.right * device_scale) + 1, std::ceil(r.bottom * device_scale) + 1};
}

namespace {

// Whether `child` painted at `at` may touch one of `clip`'s rectangles: its box does, or what it
// paints past its box does (shadows, scaled children). A pixel of slack keeps antialiased edges.
bool MayPaintInto(const RenderObject& child, Offset at, const std::vector<Rect>& clip) {
  const auto touches = [&clip](const Rect& r) {
    return std::any_of(clip.begin(), clip.end(), [&r](const Rect& c) {
      return r.left <= c.right && r.right >= c.left && r.top <= c.bottom && r.bottom >= c.top;
    });
  };
  const Rect box = Rect::FromOriginSize(at, child.size()).Inflate(1);
  // The box is tried first because PaintOutset walks the child's whole subtree.
  if (touches(box)) return true;
  const EdgeInsets o = child.PaintOutset();
  return touches({box.left - o.left, box.top - o.top, box.right + o.right, box.bottom + o.bottom});
}

}  // namespace

void RenderMultiChild::Paint(PaintContext& context, Offset offset) {
  const std::vector<Rect> clip = context.canvas().ClipRects();
  for (RenderObject* c : children_) {
    const Offset at = offset + c->parent_data().offset;
    // A child passed over keeps its needs_paint_ flag, as PaintChild is what clears it.
    if (MayPaintInto(*c, at, clip)) context.PaintChild(*c, at);
  }
}

void RenderMultiChild::VisitChildren(const std::function<void(RenderObject&)>& visit) const {
  for (RenderObject* c : children_) visit(*c);
}

void RenderMultiChild::SetChildren(const std::vector<RenderObject*>& children) {
  // The comparison includes order, so a mere reordering also leads to a new layout.
  if (children == children_) return;
  children_ = children;
  for (RenderObject* c : children_) Adopt(c);
  MarkNeedsLayout();
}

}  // namespace lumitrove::ui
