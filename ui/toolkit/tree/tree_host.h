#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/input/input.h"
#include "ui/toolkit/painting/cairo_util.h"
#include "ui/toolkit/tree/callback_list.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/tree/platform_services.h"
#include "ui/toolkit/tree/time_source.h"

namespace lumitrove::ui {

// The application's visibility, from the window's state.
enum class AppLifecycleState { kResumed, kInactive, kHidden, kPaused, kDetached };

// Owns one window's element tree and render tree and runs its frames: frame callbacks
// (animations), builds of dirty elements, layout at the viewport size, and painting into a
// device-pixel surface. The GTK view and the test driver each drive one.
class TreeHost final : public BuildScheduler {
 public:
  TreeHost();
  ~TreeHost();
  TreeHost(const TreeHost&) = delete;
  TreeHost& operator=(const TreeHost&) = delete;

  void SetRoot(WidgetRef root);
  void SetViewport(Size logical_size, double device_scale);
  Size viewport_size() const { return viewport_; }
  double device_scale() const { return device_scale_; }

  // Runs one frame at `frame_time` (monotonic, from the frame clock).
  void DrawFrame(Duration frame_time);
  // Builds and lays out without painting.
  void BuildAndLayout();
  // The last painted frame. A frame repaints only what changed: the boxes of the repaint
  // boundaries whose insides changed (with any backdrop blur over them), or everything after a
  // layout or a paint change outside every boundary.
  cairo_surface_t* surface() const { return surface_.get(); }
  // What the last frame repainted, in device pixels (empty when it repainted nothing).
  Rect last_repaint_bounds() const { return last_repaint_bounds_; }

  bool frame_requested() const { return frame_requested_; }
  void RequestFrame();
  // Told once per request, so the view can ask its frame clock for a frame.
  void set_on_frame_requested(std::function<void()> fn) { on_frame_requested_ = std::move(fn); }

  // Called before the next frame's build with the frame time; then forgotten.
  uint64_t AddFrameCallback(std::function<void(Duration)> callback);
  void CancelFrameCallback(uint64_t id);
  // Called after the next frame has been painted; then forgotten.
  void AddPostFrameCallback(std::function<void()> callback);

  // Input: pointer events in window coordinates, keys to the focused widget.
  void DispatchPointer(const PointerEvent& event) {
    if (event.type == PointerEvent::Type::kDown) focus_.set_shown(false);
    pointers_.Dispatch(event);
  }
  bool DispatchKey(const KeyEvent& event) { return focus_.DispatchKey(event); }
  PointerRouter& pointers() { return pointers_; }
  FocusManager& focus() { return focus_; }
  // The clock and timers of this tree: the current scheduler's (a test may install virtual time).
  TimeSource& time() const { return MainLoopTimeSource(); }

  // Lifecycle: none until the window reports one.
  std::optional<AppLifecycleState> lifecycle_state() const { return lifecycle_; }
  void SetLifecycleState(AppLifecycleState state);
  uint64_t AddLifecycleObserver(std::function<void(AppLifecycleState)> observer);
  void RemoveLifecycleObserver(uint64_t id);

  // The clipboard and input method (a memory clipboard until the view provides them).
  PlatformServices& platform() { return *platform_; }
  void set_platform(PlatformServices* platform);
  void SetTextInputClient(TextInputClient* client);
  TextInputClient* text_input_client() const { return text_client_; }
  void CommitText(const std::string& text) {
    if (text_client_) text_client_->CommitText(text);
  }
  void SetPreedit(const std::string& text, int cursor_bytes) {
    if (text_client_) text_client_->SetPreedit(text, cursor_bytes);
  }

  Element* root_element() const { return root_.get(); }
  // Expires with the host, for objects (tickers of outside controllers) that may outlive it.
  std::weak_ptr<int> liveness() const { return alive_; }
  RenderObject* render_root() const;
  // Paints one render object (and what it holds) alone into a new surface of its size.
  SurfacePtr PaintSubtree(RenderObject& render, TextPaint texts = TextPaint::kStyled) const;

 private:
  void ScheduleBuild(Element* element) override;
  void Forget(Element* element) override;
  void FlushBuildsDuringLayout() override { FlushBuilds(); }
  void FlushBuilds();

  class RootView;
  std::unique_ptr<RootView> view_{};
  std::unique_ptr<Element> root_{};
  Size viewport_{};
  double device_scale_ = 1;
  void Paint();
  void NoteDamage(RenderObject* within, bool layout);
  // A relayout inside a repaint boundary shows only there while every box outside stays where
  // it was: the boxes along the way to the root (each one's children, with their constraints,
  // sizes and offsets) are taken before the layout and compared after it.
  struct Placement {
    RenderObject* box{};
    BoxConstraints constraints{};
    Size size{};
    Offset offset{};
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  struct LayoutWatch {
    RenderObject* boundary{};
    std::weak_ptr<int> alive{};
    std::vector<Placement> around{};
  };
  static std::vector<Placement> PlacementsAround(const RenderObject& boundary);
  void CheckLayoutWatches();

  SurfacePtr surface_{};
  // What the next frame repaints: everything, or the boxes of these repaint boundaries.
  bool repaint_all_ = true;
  std::vector<std::pair<RenderObject*, std::weak_ptr<int>>> damaged_{};
  std::vector<LayoutWatch> layout_watches_{};
  bool laying_out_ = false;
  // The regions backdrop filters blurred in the last whole repaint, in device pixels: a
  // partial repaint that touches one repaints all of it, or the blur would take in stale
  // pixels from above it and the clip's edge.
  std::vector<Rect> backdrops_{};
  Rect last_repaint_bounds_{};
  std::vector<Element*> dirty_{};
  bool frame_requested_ = false;
  bool in_frame_ = false;
  bool building_ = false;
  std::function<void()> on_frame_requested_;
  struct FrameCallback {
    uint64_t id{};
    std::function<void(Duration)> fn;
  };
  std::vector<FrameCallback> frame_callbacks_{};
  uint64_t next_callback_id_ = 0;
  std::vector<std::function<void()>> post_frame_;
  PointerRouter pointers_{this};
  FocusManager focus_{this};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::optional<AppLifecycleState> lifecycle_;
  CallbackList<AppLifecycleState> lifecycle_observers_;
  std::unique_ptr<PlatformServices> own_platform_;
  PlatformServices* platform_;
  TextInputClient* text_client_ = nullptr;
};

}  // namespace lumitrove::ui
