/*
 * Sizes and places the children of the toolkit's layout widgets. A PerformLayout here reads the
 * parent's constraints, lays out the children under limits derived from them, sets its own size
 * and writes each child's offset into its parent data. Painting and hit testing read those
 * results, so they are right only after layout. The scaling and transforming boxes paint with a
 * forward matrix and give its inverse to hit testing, so a pointer reaches a child where it is
 * seen. Flex and wrap share one helper that spreads leftover room.
 */
#include "ui/toolkit/widgets/layout.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/painting/image.h"

namespace lumitrove::ui {

// The child gets what the padding leaves, and the padding is added back to its size: 10 on each
// side of an 80 x 20 child asks for 100 x 40, with the child at (10, 10).
void RenderPadding::PerformLayout() {
  const BoxConstraints& c = constraints();
  if (!child()) {
    set_size(c.Constrain({padding.horizontal(), padding.vertical()}));
    return;
  }
  child()->Layout(c.Deflate(padding));
  child()->parent_data().offset = {padding.left, padding.top};
  const Size s = child()->size();
  set_size(c.Constrain({s.width + padding.horizontal(), s.height + padding.vertical()}));
}

void RenderPositionedBox::PerformLayout() {
  const BoxConstraints& c = constraints();
  // An axis shrinks to the child when it has a factor or no finite limit; otherwise it takes all
  // the room. kInfinity below stands for "as large as allowed", which Constrain cuts to the
  // maximum.
  const bool shrink_w = width_factor || !c.HasBoundedWidth();
  const bool shrink_h = height_factor || !c.HasBoundedHeight();
  if (!child()) {
    set_size(c.Constrain({shrink_w ? 0 : kInfinity, shrink_h ? 0 : kInfinity}));
    return;
  }
  child()->Layout(c.Loosen());
  const Size cs = child()->size();
  // The child is measured first because a shrunk axis depends on it: a width factor of 2 and a
  // child 50 wide ask for 100, still subject to the parent's limits.
  const Size s = c.Constrain({shrink_w ? cs.width * width_factor.value_or(1) : kInfinity,
                              shrink_h ? cs.height * height_factor.value_or(1) : kInfinity});
  set_size(s);
  child()->parent_data().offset = alignment.Inscribe(s, cs);
}

void RenderConstrainedBox::PerformLayout() {
  // The child's size is taken below without another Constrain, so the merged limits must already
  // lie within the parent's.
  const BoxConstraints c = additional.Enforce(constraints());
  if (child()) {
    child()->Layout(c);
    child()->parent_data().offset = {};
    set_size(child()->size());
  } else {
    set_size(c.Constrain({0, 0}));
  }
}

void RenderFractionallySizedBox::PerformLayout() {
  const BoxConstraints& c = constraints();
  BoxConstraints inner = c;
  if (width_factor) {
    // The fraction is of the parent's maximum, so that maximum should be finite. A factor above 1
    // lets the child outgrow the box: with a maximum of 200 and a factor of 1.5 the child is 300
    // wide, the box stays at 200, and the alignment decides which side hangs over.
    const double w = c.max_width * *width_factor;
    inner.min_width = inner.max_width = w;
  }
  if (height_factor) {
    const double h = c.max_height * *height_factor;
    inner.min_height = inner.max_height = h;
  }
  if (child()) {
    child()->Layout(inner);
    set_size(c.Constrain(child()->size()));
    child()->parent_data().offset = alignment.Inscribe(size(), child()->size());
  } else {
    set_size(c.Constrain(inner.Smallest()));
  }
}

void RenderAspectRatio::PerformLayout() {
  const BoxConstraints& c = constraints();
  Size s;
  // Tight constraints leave no choice, so the ratio gives way to them. Otherwise the width leads
  // where it is bounded, then the height: a maximum width of 320 at a ratio of 16 / 9 starts from
  // 320 x 180, which ConstrainToRatio then fits to the limits.
  if (c.IsTight()) {
    s = c.Smallest();
  } else if (c.HasBoundedWidth()) {
    s = c.ConstrainToRatio({c.max_width, c.max_width / ratio}, ratio);
  } else if (c.HasBoundedHeight()) {
    s = c.ConstrainToRatio({c.max_height * ratio, c.max_height}, ratio);
  } else {
    s = c.ConstrainToRatio({0, 0}, ratio);
  }
  set_size(s);
  if (child()) {
    child()->Layout(BoxConstraints::Tight(s));
    child()->parent_data().offset = {};
  }
}

namespace {

// A size seen along the layout direction (main) and across it, so that the flex code is written
// once for rows and columns.
struct AxisSize {
  double main, cross;
};
AxisSize Split(Axis axis, Size s) {
  return axis == Axis::kHorizontal ? AxisSize{s.width, s.height} : AxisSize{s.height, s.width};
}
Size Join(Axis axis, double main, double cross) {
  return axis == Axis::kHorizontal ? Size{main, cross} : Size{cross, main};
}
Offset JoinOffset(Axis axis, double main, double cross) {
  return axis == Axis::kHorizontal ? Offset{main, cross} : Offset{cross, main};
}

// The leading space and the space between items for a distribution of `free` room.
std::pair<double, double> Distribute(int mode, double free, size_t count, double spacing) {
  // mode: 0 start, 1 end, 2 center, 3 between, 4 around, 5 evenly.
  free = std::max(0.0, free);
  // Callers cast their alignment enums to `mode`, so the order of the enumerators must match these
  // numbers. Overfull content has had its negative room raised to 0 and so starts at the leading
  // edge.
  switch (mode) {
    case 1:
      return {free, spacing};
    case 2:
      return {free / 2, spacing};
    case 3:
      // A single item has no gap to widen, and the test also avoids dividing by zero. With 100
      // free, 3 items and spacing 8, each gap is 8 + 50 = 58.
      return {0, count > 1 ? spacing + free / (count - 1) : spacing};
    case 4:
      // Each item gets an equal share, half on either side: 90 free over 3 items leads with 15 and
      // adds 30 to each gap.
      return {count ? free / count / 2 : 0, spacing + (count ? free / count : 0)};
    case 5:
      // The ends get as much as the gaps: 90 free over 3 items makes four parts of 22.5.
      return {free / (count + 1), spacing + free / (count + 1)};
    default:
      return {0, spacing};
  }
}

}  // namespace

// Works in two passes, since flexible children can share only what the others leave: children
// without flex are measured first, then the remaining room is divided by flex. Offsets come last,
// when the final size is known.
void RenderFlex::PerformLayout() {
  const Axis axis = config.direction;
  const BoxConstraints& c = constraints();
  const double max_main = axis == Axis::kHorizontal ? c.max_width : c.max_height;
  const double max_cross = axis == Axis::kHorizontal ? c.max_height : c.max_width;
  const bool bounded_main = std::isfinite(max_main);
  const bool stretch = config.cross == CrossAxisAlignment::kStretch;
  const auto& kids = children();

  auto child_constraints = [&](double min_main, double max_main_for_child) {
    // Stretching sets the minimum to the maximum across the layout. With no finite maximum it is
    // dropped, as a child cannot be made infinitely large.
    const double min_cross = stretch && std::isfinite(max_cross) ? max_cross : 0;
    return axis == Axis::kHorizontal
               ? BoxConstraints{min_main, max_main_for_child, min_cross, max_cross}
               : BoxConstraints{min_cross, max_cross, min_main, max_main_for_child};
  };

  int total_flex = 0;
  double allocated = 0;
  double cross_size = 0;
  // The count is unsigned, so subtracting 1 from an empty list would wrap to a huge number.
  const double spacing_total = kids.empty() ? 0 : config.spacing * (kids.size() - 1);
  for (RenderObject* k : kids) {
    // Without a finite main length there is no remainder to divide, so flex is ignored and the
    // child is laid out at the size it wants.
    const int flex = bounded_main ? k->parent_data().flex : 0;
    if (flex > 0) {
      total_flex += flex;
      continue;
    }
    k->Layout(child_constraints(0, kInfinity));
    const AxisSize s = Split(axis, k->size());
    allocated += s.main;
    cross_size = std::max(cross_size, s.cross);
  }
  const double free = bounded_main ? std::max(0.0, max_main - allocated - spacing_total) : 0;
  if (total_flex > 0) {
    // With 300 of length, a fixed child of 100, two flexible ones of flex 1 and 2 and spacing 10,
    // 300 - 100 - 20 = 180 is free, and the shares are 60 and 120.
    const double per_flex = free / total_flex;
    for (RenderObject* k : kids) {
      const int flex = k->parent_data().flex;
      if (flex <= 0) continue;
      const double share = per_flex * flex;
      // A tight child must fill its share; a loose one may take less. What it leaves is not given
      // to its siblings but goes to the main-axis alignment below.
      const bool tight = k->parent_data().fit == FlexFit::kTight;
      k->Layout(child_constraints(tight ? share : 0, share));
      const AxisSize s = Split(axis, k->size());
      allocated += s.main;
      cross_size = std::max(cross_size, s.cross);
    }
  }
  const double used = allocated + spacing_total;
  const double main_size = config.size == MainAxisSize::kMax && bounded_main ? max_main : used;
  if (stretch && std::isfinite(max_cross)) cross_size = max_cross;
  const Size size = c.Constrain(Join(axis, main_size, cross_size));
  set_size(size);
  // Constrain may have changed the size asked for, so the leftover room is counted from the size
  // actually set.
  const AxisSize actual = Split(axis, size);
  auto [lead, between] =
      Distribute(static_cast<int>(config.main), actual.main - used, kids.size(), config.spacing);
  double pos = lead;
  for (RenderObject* k : kids) {
    const AxisSize s = Split(axis, k->size());
    double cross = 0;
    switch (config.cross) {
      case CrossAxisAlignment::kEnd:
        cross = actual.cross - s.cross;
        break;
      case CrossAxisAlignment::kCenter:
        cross = (actual.cross - s.cross) / 2;
        break;
      case CrossAxisAlignment::kStart:
      case CrossAxisAlignment::kStretch:
        break;
    }
    k->parent_data().offset = JoinOffset(axis, pos, cross);
    pos += s.main + between;
  }
}

// Children without a position are laid out first, because they decide the stack's size; positioned
// ones are then measured and placed against that size and never change it.
void RenderStack::PerformLayout() {
  const BoxConstraints& c = constraints();
  BoxConstraints non_positioned = c.Loosen();
  if (fit == StackFit::kExpand) non_positioned = BoxConstraints::Tight(c.Biggest());
  if (fit == StackFit::kPassthrough) non_positioned = c;
  double width = c.min_width, height = c.min_height;
  bool any = false;
  for (RenderObject* k : children()) {
    if (k->parent_data().IsPositioned()) continue;
    any = true;
    k->Layout(non_positioned);
    width = std::max(width, k->size().width);
    height = std::max(height, k->size().height);
  }
  // With only positioned children, or none, the stack takes all the room. An axis where that is
  // infinite falls back to 0, raised to the parent's minimum.
  Size size = any ? c.Constrain({width, height}) : c.Biggest();
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) {
    size = c.Constrain(
        {std::isfinite(size.width) ? size.width : 0, std::isfinite(size.height) ? size.height : 0});
  }
  set_size(size);
  for (RenderObject* k : children()) {
    const ParentData& d = k->parent_data();
    if (!d.IsPositioned()) {
      k->parent_data().offset = alignment.Inscribe(size, k->size());
      continue;
    }
    BoxConstraints pc;
    // Two opposite edges win over an explicit extent: in a stack 200 wide, left 10 and right 30
    // force a width of 160. Edges that cross give 0, not a negative width.
    if (d.left && d.right) {
      pc.min_width = pc.max_width = std::max(0.0, size.width - *d.left - *d.right);
    } else if (d.width) {
      pc.min_width = pc.max_width = *d.width;
    }
    if (d.top && d.bottom) {
      pc.min_height = pc.max_height = std::max(0.0, size.height - *d.top - *d.bottom);
    } else if (d.height) {
      pc.min_height = pc.max_height = *d.height;
    }
    k->Layout(pc);
    const Offset aligned = alignment.Inscribe(size, k->size());
    // The left edge wins over the right one, and the alignment serves when neither is set. A right
    // edge needs the child's width, so this comes after its layout. The vertical axis follows the
    // same rules.
    const double x = d.left    ? *d.left
                     : d.right ? size.width - *d.right - k->size().width
                               : aligned.dx;
    const double y = d.top      ? *d.top
                     : d.bottom ? size.height - *d.bottom - k->size().height
                                : aligned.dy;
    k->parent_data().offset = {x, y};
  }
}

void RenderStack::Paint(PaintContext& context, Offset offset) {
  Canvas& canvas = context.canvas();
  bool overflow = false;
  for (RenderObject* k : children()) {
    const Rect r = Rect::FromOriginSize(k->parent_data().offset, k->size());
    if (r.left < 0 || r.top < 0 || r.right > size().width || r.bottom > size().height) {
      overflow = true;
    }
  }
  // The clip is set up only when some child reaches outside the stack; Save and Restore must run
  // under the same condition to stay paired.
  const bool clipped = clip && overflow;
  if (clipped) {
    canvas.Save();
    canvas.ClipRect(Rect::FromOriginSize(offset, size()), false);
  }
  for (size_t i = 0; i < children().size(); ++i) {
    // With an index only that child is drawn, though all of them are laid out and count towards
    // the size.
    if (index && i != *index) continue;
    RenderObject* k = children()[i];
    context.PaintChild(*k, offset + k->parent_data().offset);
  }
  if (clipped) canvas.Restore();
}

// Follows Paint, so that children hidden by the index take no pointer events; an index past the
// end shows nothing and hits nothing.
bool RenderStack::HitTestChildren(HitTestResult& result, Offset position) {
  if (!index) return RenderObject::HitTestChildren(result, position);
  if (*index >= children().size()) return false;
  RenderObject* k = children()[*index];
  return result.AddWithTransform(ChildTransform(*k), position,
                                 [k](HitTestResult& r, Offset p) { return k->HitTest(r, p); });
}

void RenderWrap::PerformLayout() {
  const BoxConstraints& c = constraints();
  const double max_w = c.max_width;
  struct Run {
    size_t first = 0, count = 0;
    double width = 0, height = 0;
  };
  std::vector<Run> runs;
  Run run;
  const auto& kids = children();
  for (size_t i = 0; i < kids.size(); ++i) {
    kids[i]->Layout(BoxConstraints{0, max_w, 0, kInfinity});
    const Size s = kids[i]->size();
    const double needed = run.count ? run.width + config.spacing + s.width : s.width;
    // A run's first child is accepted whatever its width, so no run is empty. The small tolerance
    // keeps rounding from breaking a run that just fits. With 100 of width and spacing 10,
    // children of 40, 40 and 30 need 40, 90 and 130, so the third opens a new run.
    if (run.count && needed > max_w + 1e-9) {
      runs.push_back(run);
      run = Run{i, 0, 0, 0};
    }
    run.width = run.count ? run.width + config.spacing + s.width : s.width;
    run.height = std::max(run.height, s.height);
    ++run.count;
  }
  if (run.count) runs.push_back(run);
  double content_w = 0, content_h = 0;
  for (const Run& r : runs) {
    content_w = std::max(content_w, r.width);
    content_h += r.height;
  }
  if (!runs.empty()) content_h += config.run_spacing * (runs.size() - 1);
  const Size size = c.Constrain({content_w, content_h});
  set_size(size);
  // Leftover height is spread between the runs here, and leftover width within each run on its own
  // in the loop below. Children of a run share its top edge.
  auto [run_lead, run_between] =
      Distribute(static_cast<int>(config.run_alignment), size.height - content_h, runs.size(),
                 config.run_spacing);
  double y = run_lead;
  for (const Run& r : runs) {
    auto [lead, between] = Distribute(static_cast<int>(config.alignment), size.width - r.width,
                                      r.count, config.spacing);
    double x = lead;
    for (size_t i = r.first; i < r.first + r.count; ++i) {
      kids[i]->parent_data().offset = {x, y};
      x += kids[i]->size().width + between;
    }
    y += r.height + run_between;
  }
}

void RenderFittedBox::PerformLayout() {
  const BoxConstraints& c = constraints();
  if (!child()) {
    set_size(c.Smallest());
    return;
  }
  // Measured without limits, the child shows its natural size, which is then scaled instead of
  // being laid out again.
  child()->Layout(BoxConstraints{});
  child()->parent_data().offset = {};
  const Size cs = child()->size();
  const Size box = c.ConstrainKeepingAspect(cs);
  set_size(box);
  if (cs.IsEmpty() || box.IsEmpty()) {
    // A zero scale tells Paint that there is nothing to draw, and returning here avoids dividing
    // by an empty source size.
    scale_x_ = scale_y_ = 0;
    return;
  }
  const FittedSizes f = ApplyBoxFit(fit, cs, box);
  scale_x_ = f.destination.width / f.source.width;
  scale_y_ = f.destination.height / f.source.height;
  const Offset src_at = alignment.Inscribe(cs, f.source);
  const Offset dst_at = alignment.Inscribe(box, f.destination);
  // Chosen so that the visible source's corner lands on the destination's. If a 200 x 100 child
  // covers a 100 x 100 box, centred, the source starts at x = 50, the scale is 1 and the shift is
  // -50.
  shift_ = {dst_at.dx - src_at.dx * scale_x_, dst_at.dy - src_at.dy * scale_y_};
}

void RenderFittedBox::Paint(PaintContext& context, Offset offset) {
  if (!child() || child()->size().IsEmpty() || scale_x_ == 0) return;
  Canvas& canvas = context.canvas();
  canvas.Save();
  // The clip is set before the translation and scale, as it is in the parent's coordinates. It
  // cuts off the parts of the child that the fit leaves outside the box.
  canvas.ClipRect(Rect::FromOriginSize(offset, size()));
  canvas.Translate(offset + shift_);
  canvas.Scale(scale_x_, scale_y_);
  context.PaintChild(*child(), {0, 0});
  canvas.Restore();
}

Matrix RenderFittedBox::ChildTransform(const RenderObject&) const {
  const Matrix to_child = Matrix::Translation(shift_);
  // The same order as in Paint: a child's point is scaled first, then shifted. Hit testing goes
  // from the box to the child and so needs the inverse; a zero scale has none, and a default
  // Matrix is returned.
  const Matrix forward = to_child.Multiply(Matrix::Scaling(scale_x_, scale_y_));
  return forward.Inverted().value_or(Matrix{});
}

Matrix RenderTransform::Effective() const {
  // Fitting an empty size into the box turns the alignment into a point, (50, 25) for the centre
  // of a 100 x 50 box. Moving that point to zero, transforming and moving back keeps it fixed, so
  // a rotation turns about it.
  const Offset o = origin.Inscribe(size(), {0, 0});
  return Matrix::Translation(o).Multiply(transform).Multiply(Matrix::Translation(Offset{} - o));
}

void RenderTransform::Paint(PaintContext& context, Offset offset) {
  if (!child()) return;
  Canvas& canvas = context.canvas();
  canvas.Save();
  canvas.Translate(offset);
  canvas.Transform(Effective());
  context.PaintChild(*child(), {0, 0});
  canvas.Restore();
}

// Inverts the very matrix Paint uses; a transform that flattens the child has no inverse and gives
// a default Matrix.
Matrix RenderTransform::ChildTransform(const RenderObject&) const {
  return Effective().Inverted().value_or(Matrix{});
}

}  // namespace lumitrove::ui
