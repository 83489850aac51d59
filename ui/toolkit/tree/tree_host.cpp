/*
 * Turns widget changes, damage reports and frame requests into pixels in a Cairo image surface.
 * DrawFrame runs the frame callbacks, dirty builds, layout, the check of the layout watches and
 * painting, in that order, then the post-frame callbacks. Between frames, damage gathers as a flag
 * for everything or as a list of repaint boundaries; a relayout inside a boundary is held as a
 * watch first and judged once layout is done. Both lists pair raw render object pointers with weak
 * liveness tokens, to be tested before a pointer is dereferenced.
 */
#include "ui/toolkit/tree/tree_host.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/painting/effects.h"

namespace lumitrove::ui {

// The root render object: the viewport's size for whatever the root widget renders.
class TreeHost::RootView final : public RenderProxyBox {
 public:
  Size viewport;

 protected:
  void PerformLayout() override {
    if (child()) {
      child()->Layout(BoxConstraints::Tight(viewport));
      child()->parent_data().offset = {};
    }
    set_size(viewport);
  }
};

namespace {

// Until a window provides the system clipboard: a clipboard of this process.
class MemoryPlatform final : public PlatformServices {
 public:
  void SetClipboardText(const std::string& text) override { text_ = text; }
  // Answers before it returns, with no value until some text has been set.
  void GetClipboardText(std::function<void(std::optional<std::string>)> done) override {
    done(text_);
  }
  void SetTextInputActive(bool) override {}
  void SetTextInputCaret(const Rect&) override {}

 private:
  std::optional<std::string> text_;
};

}  // namespace

TreeHost::TreeHost()
    : view_(std::make_unique<RootView>()),
      own_platform_(std::make_unique<MemoryPlatform>()),
      platform_(own_platform_.get()) {
  view_->set_on_needs_frame([this] { RequestFrame(); });
  view_->set_on_damage([this](RenderObject* within, bool layout) { NoteDamage(within, layout); });
}

// A null `within` stands for damage outside every repaint boundary. A whole repaint covers
// whatever the two lists hold, so they are dropped with it.
void TreeHost::NoteDamage(RenderObject* within, bool layout) {
  // A layout pass already under way may have moved boxes before the watch could see them.
  if (!within || (layout && laying_out_)) {
    repaint_all_ = true;
    damaged_.clear();
    layout_watches_.clear();
    return;
  }
  if (repaint_all_) return;
  if (layout) {
    for (const LayoutWatch& w : layout_watches_) {
      if (w.boundary == within) return;
    }
    // The snapshot has to be taken now, before layout moves anything; later reports for the same
    // boundary keep this first one.
    layout_watches_.push_back({within, within->liveness(), PlacementsAround(*within)});
    return;
  }
  for (const auto& [boundary, alive] : damaged_) {
    if (boundary == within) return;
  }
  damaged_.emplace_back(within, within->liveness());
}

// Walks from the boundary's parent up to the root and records each ancestor's children. The
// boundary itself is among them, so a change of its own size or offset also counts as a change
// around it.
std::vector<TreeHost::Placement> TreeHost::PlacementsAround(const RenderObject& boundary) {
  std::vector<Placement> placements;
  for (const RenderObject* r = boundary.parent(); r; r = r->parent()) {
    r->VisitChildren([&placements](RenderObject& c) {
      placements.push_back({&c, c.constraints(), c.size(), c.parent_data().offset});
    });
  }
  return placements;
}

void TreeHost::CheckLayoutWatches() {
  // Swapped out first, because NoteDamage(nullptr, true) clears layout_watches_, which must not be
  // the list this loop walks.
  std::vector<LayoutWatch> watches;
  watches.swap(layout_watches_);
  if (repaint_all_) return;
  for (const LayoutWatch& w : watches) {
    // The expiry test comes first, since PlacementsAround dereferences the boundary.
    if (w.alive.expired() || PlacementsAround(*w.boundary) != w.around) {
      NoteDamage(nullptr, true);
      return;
    }
    NoteDamage(w.boundary, false);
  }
}

void TreeHost::SetLifecycleState(AppLifecycleState state) {
  if (lifecycle_ == state) return;
  lifecycle_ = state;
  lifecycle_observers_.Notify(state);
}

uint64_t TreeHost::AddLifecycleObserver(std::function<void(AppLifecycleState)> observer) {
  return lifecycle_observers_.Add(std::move(observer));
}

void TreeHost::RemoveLifecycleObserver(uint64_t id) { lifecycle_observers_.Remove(id); }

void TreeHost::set_platform(PlatformServices* platform) {
  platform_ = platform ? platform : own_platform_.get();
}

void TreeHost::SetTextInputClient(TextInputClient* client) {
  if (client == text_client_) return;
  text_client_ = client;
  platform_->SetTextInputActive(client != nullptr);
}

TreeHost::~TreeHost() {
  // This body runs before any member is destroyed, so the elements unmount while the dirty list,
  // the focus manager and the view still exist.
  if (root_) root_->Unmount();
  root_.reset();
}

void TreeHost::SetRoot(WidgetRef root) {
  if (root_ && CanUpdate(root_->widget(), root)) {
    root_->Update(std::move(root));
  } else {
    if (root_) root_->Unmount();
    root_.reset();
    if (root) root_ = MountRootElement(root, this, *this);
  }
  RenderObject* r = root_ ? root_->render_object() : nullptr;
  view_->SetChildren(r ? std::vector<RenderObject*>{r} : std::vector<RenderObject*>{});
  view_->MarkNeedsLayout();
}

void TreeHost::SetViewport(Size logical_size, double device_scale) {
  if (logical_size == viewport_ && device_scale == device_scale_) return;
  viewport_ = logical_size;
  // A zero or negative scale becomes 1, since Paint divides by it.
  device_scale_ = device_scale > 0 ? device_scale : 1;
  view_->viewport = logical_size;
  view_->MarkNeedsLayout();
  // The root reads the window's size and scale (as media data) when it builds.
  if (root_) root_->MarkNeedsBuild();
}

RenderObject* TreeHost::render_root() const { return view_.get(); }

void TreeHost::RequestFrame() {
  if (frame_requested_) return;
  frame_requested_ = true;
  // Inside a frame only the flag is raised; DrawFrame decides at its end whether another frame is
  // needed.
  if (!in_frame_ && on_frame_requested_) on_frame_requested_();
}

uint64_t TreeHost::AddFrameCallback(std::function<void(Duration)> callback) {
  frame_callbacks_.push_back({++next_callback_id_, std::move(callback)});
  RequestFrame();
  return next_callback_id_;
}

void TreeHost::CancelFrameCallback(uint64_t id) {
  std::erase_if(frame_callbacks_, [id](const FrameCallback& c) { return c.id == id; });
}

// Requests no frame itself: the callback waits until something else causes one.
void TreeHost::AddPostFrameCallback(std::function<void()> callback) {
  post_frame_.push_back(std::move(callback));
}

void TreeHost::ScheduleBuild(Element* element) {
  dirty_.push_back(element);
  RequestFrame();
}

// Erases every entry for the element, however often it was scheduled, so FlushBuilds never meets a
// dangling pointer.
void TreeHost::Forget(Element* element) { std::erase(dirty_, element); }

void TreeHost::FlushBuilds() {
  // Layout can call back into this through FlushBuildsDuringLayout. A nested call may return at
  // once, because the outer loop runs until dirty_ is empty and so picks up what was added
  // meanwhile.
  if (building_) return;
  building_ = true;
  // Shallowest first, so a parent's rebuild (which may rebuild or remove a child) comes
  // before the child's own. An element that leaves the tree is forgotten (removed from the
  // list) before it is destroyed.
  while (!dirty_.empty()) {
    // Searched afresh on each pass, as a rebuild can add or forget elements. The entry is erased
    // before the rebuild, so no iterator is held across it.
    auto next = std::min_element(dirty_.begin(), dirty_.end(),
                                 [](Element* a, Element* b) { return a->depth() < b->depth(); });
    Element* e = *next;
    dirty_.erase(next);
    e->RebuildIfDirty();
  }
  building_ = false;
}

void TreeHost::BuildAndLayout() {
  FlushBuilds();
  laying_out_ = true;
  view_->Layout(BoxConstraints::Tight(viewport_));
  laying_out_ = false;
  CheckLayoutWatches();
}

void TreeHost::DrawFrame(Duration frame_time) {
  in_frame_ = true;
  frame_requested_ = false;
  std::vector<FrameCallback> callbacks;
  // A callback that registers itself again lands in the emptied list and waits for the next frame
  // instead of extending this loop.
  callbacks.swap(frame_callbacks_);
  for (auto& c : callbacks) c.fn(frame_time);
  BuildAndLayout();

  Paint();
  // Requests made while this frame ran were met by it; what is left is work for the next one.
  frame_requested_ = !frame_callbacks_.empty() || !dirty_.empty() || view_->needs_layout();
  in_frame_ = false;
  std::vector<std::function<void()>> post;
  post.swap(post_frame_);
  for (auto& fn : post) fn();
  if (frame_requested_ && on_frame_requested_) on_frame_requested_();
}

namespace {

cairo_rectangle_int_t PixelRect(const Rect& r) {
  const int x = static_cast<int>(r.left), y = static_cast<int>(r.top);
  return {x, y, static_cast<int>(r.right) - x, static_cast<int>(r.bottom) - y};
}

}  // namespace

void TreeHost::Paint() {
  // Rounded up so a partly covered pixel has room: 100.5 wide at scale 1.5 is 150.75, giving 151.
  // An empty viewport still gets a 1 by 1 surface.
  const int w = std::max(1, static_cast<int>(std::ceil(viewport_.width * device_scale_)));
  const int h = std::max(1, static_cast<int>(std::ceil(viewport_.height * device_scale_)));
  if (!surface_ || cairo_image_surface_get_width(surface_.get()) != w ||
      cairo_image_surface_get_height(surface_.get()) != h) {
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    repaint_all_ = true;
  }
  cairo_surface_set_device_scale(surface_.get(), device_scale_, device_scale_);
  RegionPtr damage(cairo_region_create());
  if (repaint_all_) {
    const cairo_rectangle_int_t all{0, 0, w, h};
    cairo_region_union_rectangle(damage.get(), &all);
  } else {
    for (const auto& [render, alive] : damaged_) {
      if (alive.expired()) continue;
      // The cast is unchecked: whatever is reported as a boundary through the damage callback must
      // be a RenderBoundaryBox.
      const auto& boundary = static_cast<const RenderBoundaryBox&>(*render);
      for (const Rect& r : {boundary.window_rect(), boundary.WindowRectNow(device_scale_)}) {
        const cairo_rectangle_int_t pixels = PixelRect(r);
        if (pixels.width > 0 && pixels.height > 0) {
          cairo_region_union_rectangle(damage.get(), &pixels);
        }
      }
    }
    const cairo_rectangle_int_t all{0, 0, w, h};
    cairo_region_intersect_rectangle(damage.get(), &all);
    // Repeats until nothing grows, because adding one backdrop can make the damage touch another.
    // If the damage touches A, and A overlaps B listed before it, B is found only on the second
    // pass. A backdrop wholly inside the damage no longer counts as a partial overlap, so the loop
    // ends.
    for (bool grew = true; grew;) {
      grew = false;
      for (const Rect& r : backdrops_) {
        const cairo_rectangle_int_t pixels = PixelRect(r);
        if (cairo_region_contains_rectangle(damage.get(), &pixels) == CAIRO_REGION_OVERLAP_PART) {
          cairo_region_union_rectangle(damage.get(), &pixels);
          grew = true;
        }
      }
    }
  }
  // Damage state is reset before painting, so reports made while painting count for the next
  // frame.
  const bool whole = repaint_all_;
  repaint_all_ = false;
  damaged_.clear();
  cairo_rectangle_int_t bounds;
  cairo_region_get_extents(damage.get(), &bounds);
  last_repaint_bounds_ = Rect::FromLTWH(bounds.x, bounds.y, bounds.width, bounds.height);
  if (cairo_region_is_empty(damage.get())) return;
  {
    CairoPtr cr(cairo_create(surface_.get()));
    if (!whole) {
      // Whole device pixels, so the clip has no soft edge to leave seams in.
      cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
      for (int i = 0; i < cairo_region_num_rectangles(damage.get()); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(damage.get(), i, &r);
        // The region is in device pixels but the context draws in logical units: at scale 2, pixel
        // 30 becomes 15.
        cairo_rectangle(cr.get(), r.x / device_scale_, r.y / device_scale_, r.width / device_scale_,
                        r.height / device_scale_);
      }
      cairo_clip(cr.get());
      cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
    }
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    Canvas canvas(cr.get(), device_scale_);
    // Only a whole repaint passes the list on to be collected; a partial one keeps the regions
    // already known.
    if (whole) backdrops_.clear();
    PaintContext context(canvas, surface_.get(), whole ? &backdrops_ : nullptr);
    context.PaintChild(*view_, {0, 0});
  }
  cairo_surface_flush(surface_.get());
}

// Uses the size from the last layout and leaves the window's surface and damage state alone.
SurfacePtr TreeHost::PaintSubtree(RenderObject& render, TextPaint texts) const {
  const Size s = render.size();
  const int w = std::max(1, static_cast<int>(std::ceil(s.width * device_scale_)));
  const int h = std::max(1, static_cast<int>(std::ceil(s.height * device_scale_)));
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  cairo_surface_set_device_scale(surface.get(), device_scale_, device_scale_);
  {
    CairoPtr cr(cairo_create(surface.get()));
    Canvas canvas(cr.get(), device_scale_);
    canvas.set_text_paint(texts);
    PaintContext context(canvas, surface.get());
    context.PaintChild(render, {0, 0});
  }
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace lumitrove::ui
