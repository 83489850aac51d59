/*
 * Puts a TreeHost into a GTK drawing area and carries data both ways. GTK signals for size,
 * pointer, keys, input method and window state become calls on the host, while the host's frame
 * requests come back through RequestTick, which arranges a frame clock tick, or an idle callback
 * before the first frame of an unmapped view. Frames paint into the host's surface, and the draw
 * handler copies that surface to the window. The handlers receive a raw Impl pointer, so they have
 * to be disconnected before Impl is freed.
 */
#include "ui/toolkit/tree/view.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/semantics/accessible_tree.h"
#include "ui/toolkit/semantics/layout_report.h"

namespace lumitrove::ui {
namespace {

// A wheel notch (or a smooth-scroll unit) in logical pixels.
constexpr double kScrollStep = 50;

// Borrows the input method context; the view holds the reference and releases it in its
// destructor.
class GtkPlatform final : public PlatformServices {
 public:
  explicit GtkPlatform(GtkIMContext* im) : im_(im) {}
  void SetClipboardText(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
  }
  void GetClipboardText(std::function<void(std::optional<std::string>)> done) override {
    // The answer comes later on the main loop; a view gone by then is never called.
    struct Request {
      std::weak_ptr<int> alive;
      std::function<void(std::optional<std::string>)> done;
    };
    // Handed to GTK as a bare pointer. The callback puts it straight into a unique_ptr, so it is
    // freed on the early return as well.
    auto* request = new Request{alive_, std::move(done)};
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Request> r(static_cast<Request*>(data));
          if (r->alive.expired()) return;
          r->done(text ? std::optional<std::string>(text) : std::nullopt);
        },
        request);
  }
  void SetTextInputActive(bool active) override {
    if (active) {
      gtk_im_context_focus_in(im_);
    } else {
      // Drops a half-finished composition before focus leaves, so it is not carried into the next
      // field.
      gtk_im_context_reset(im_);
      gtk_im_context_focus_out(im_);
    }
  }
  void SetTextInputCaret(const Rect& caret) override {
    // Truncation could leave an empty rectangle, so each side is at least 1: a caret 0.5 wide
    // becomes 0, then 1.
    GdkRectangle r{static_cast<int>(caret.left), static_cast<int>(caret.top),
                   std::max(1, static_cast<int>(caret.width())),
                   std::max(1, static_cast<int>(caret.height()))};
    gtk_im_context_set_cursor_location(im_, &r);
  }

 private:
  GtkIMContext* im_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

// State shared by the signal handlers. It sits on the heap behind a unique_ptr, so the address
// given to GTK stays the same for the view's whole life.
struct ToolkitView::Impl {
  TreeHost host;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  std::unique_ptr<GtkPlatform> platform;
  // Source ids for the pending tick and idle callbacks; 0 means none is pending.
  guint tick = 0;
  guint first_frame_idle = 0;
  bool has_root = false;
  bool first_frame_sent = false;
  bool painted_since_draw = false;
  std::function<void()> on_first_frame;
  std::unique_ptr<AccessibleTree> accessible;
  GtkWidget* toplevel = nullptr;
  gulong state_handler = 0, focus_in_handler = 0, focus_out_handler = 0;
  // Where the layout report goes after every frame; empty when none is asked for.
  std::string layout_report_path;

  void DrawFrame(Duration frame_time) {
    host.DrawFrame(frame_time);
    accessible->ScheduleUpdate();
    if (!layout_report_path.empty()) WriteLayoutReport();
    // A frame drawn before a root is set does not count as the first one.
    if (has_root && !first_frame_sent && host.root_element()) ReportFirstFrame();
  }

  void ReportFirstFrame() {
    first_frame_sent = true;
    if (!on_first_frame) return;
    // Told from the main loop, never inside a frame or a draw handler.
    auto* cb = new std::function<void()>(on_first_frame);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        cb, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void WriteLayoutReport() {
    Element* root = host.root_element();
    if (!root) return;
    int x = 0, y = 0;
    GtkWidget* top = gtk_widget_get_toplevel(area);
    // Positions in the report are relative to the toplevel window. Outside a window the offset
    // stays at 0, 0.
    if (gtk_widget_is_toplevel(top)) gtk_widget_translate_coordinates(area, top, 0, 0, &x, &y);
    const std::string report = LayoutReport(*root, {double(x), double(y)});
    // Written whole and renamed into place, so a reader never sees half a report.
    g_file_set_contents(layout_report_path.c_str(), report.data(),
                        static_cast<gssize>(report.size()), nullptr);
  }

  // Every path that wants a frame comes through here, and it may be called freely: a pending idle
  // or tick is reused, not doubled.
  void RequestTick() {
    if (!area) return;
    // A window that is not shown yet gets no frame clock ticks and no draws, and a host may
    // show it only once the first frame is there: that one is drawn from the main loop.
    if (!first_frame_sent && !gtk_widget_get_mapped(area)) {
      // Without a root there is nothing worth drawing early; SetRoot calls this again once there
      // is one.
      if (!first_frame_idle && has_root)
        first_frame_idle = g_idle_add(&Impl::OnFirstFrameIdle, this);
      return;
    }
    if (tick) return;
    tick = gtk_widget_add_tick_callback(area, &Impl::OnTick, this, nullptr);
  }

  static gboolean OnFirstFrameIdle(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first. Otherwise
    // RequestTick would take it for pending and the destructor would remove a dead id.
    self->first_frame_idle = 0;
    if (self->first_frame_sent || gtk_widget_get_mapped(self->area)) return G_SOURCE_REMOVE;
    if (self->host.viewport_size().width <= 0) {
      // Nothing is laid out in a window that is not shown, so the area added to it has no
      // size of its own yet: it fills its container, whose size the window gave at realising.
      GtkWidget* parent = gtk_widget_get_parent(self->area);
      if (!parent) return G_SOURCE_REMOVE;
      const int border = static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(parent)));
      // The border lies on both sides: 800 wide with a border of 10 leaves 780. A widget not
      // allocated yet reports 1 by 1, hence the test against 1 below.
      const int width = gtk_widget_get_allocated_width(parent) - 2 * border;
      const int height = gtk_widget_get_allocated_height(parent) - 2 * border;
      // Not sized either: the size allocation asks for the frame again.
      if (width <= 1 || height <= 1) return G_SOURCE_REMOVE;
      self->host.SetViewport({double(width), double(height)},
                             gtk_widget_get_scale_factor(self->area));
    }
    // Microseconds on the same timescale as the frame clock's frame time, so animations see one
    // timeline across both kinds of frame.
    self->DrawFrame(std::chrono::microseconds(g_get_monotonic_time()));
    // When the host asked during DrawFrame, first_frame_sent was still false, so it got another
    // idle, which will do nothing now. Asking again reaches the tick callback instead.
    if (self->host.frame_requested()) self->RequestTick();
    return G_SOURCE_REMOVE;
  }

  static gboolean OnTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->DrawFrame(std::chrono::microseconds(gdk_frame_clock_get_frame_time(clock)));
    self->painted_since_draw = true;
    gtk_widget_queue_draw(self->area);
    // The tick stays installed while animations or builds keep asking for frames. When they stop,
    // the id is cleared, so the next request installs a new one.
    if (self->host.frame_requested()) return G_SOURCE_CONTINUE;
    self->tick = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A draw can arrive before any tick has run; the surface must exist before it can be copied.
    if (!self->host.surface()) self->DrawFrame(std::chrono::microseconds(g_get_monotonic_time()));
    cairo_set_source_surface(cr, self->host.surface(), 0, 0);
    // SOURCE replaces the target's pixels, alpha included, instead of blending over what was
    // there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return TRUE;
  }

  static void OnSizeAllocate(GtkWidget* w, GdkRectangle* a, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->host.SetViewport({double(a->width), double(a->height)}, gtk_widget_get_scale_factor(w));
    // Asked for even if the size is unchanged, since the first-frame idle gives up on an unsized
    // container and relies on this to start again.
    self->RequestTick();
  }

  void Pointer(PointerEvent::Type type, double x, double y, Offset scroll = {}) {
    PointerEvent e;
    e.type = type;
    e.pointer = 1;
    e.position = {x, y};
    e.scroll_delta = scroll;
    host.DispatchPointer(e);
    // The host calls back only when its request flag goes up, so a request already pending is
    // passed on again here.
    if (host.frame_requested()) RequestTick();
  }

  static gboolean OnButton(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // For a double click GTK sends an ordinary second press and then a GDK_2BUTTON_PRESS as well.
    // Dropping the extra event keeps each down paired with one up.
    if (e->button != 1 || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS)
      return FALSE;
    // Key events go to the widget with the focus, so a press claims it.
    if (e->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(w);
    self->Pointer(e->type == GDK_BUTTON_PRESS ? PointerEvent::Type::kDown : PointerEvent::Type::kUp,
                  e->x, e->y);
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->Pointer(
        (e->state & GDK_BUTTON1_MASK) ? PointerEvent::Type::kMove : PointerEvent::Type::kHover,
        e->x, e->y);
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
    static_cast<Impl*>(data)->Pointer(PointerEvent::Type::kExit, e->x, e->y);
    return FALSE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    Offset delta;
    switch (e->direction) {
      case GDK_SCROLL_UP:
        delta = {0, -kScrollStep};
        break;
      case GDK_SCROLL_DOWN:
        delta = {0, kScrollStep};
        break;
      case GDK_SCROLL_LEFT:
        delta = {-kScrollStep, 0};
        break;
      case GDK_SCROLL_RIGHT:
        delta = {kScrollStep, 0};
        break;
      case GDK_SCROLL_SMOOTH:
        // Smooth deltas are fractions of a notch: a delta_y of -0.5 scrolls by -25 logical pixels.
        delta = {e->delta_x * kScrollStep, e->delta_y * kScrollStep};
        break;
    }
    static_cast<Impl*>(data)->Pointer(PointerEvent::Type::kScroll, e->x, e->y, delta);
    return TRUE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Text goes through the input method while a field has the keyboard.
    if (self->host.text_input_client() && gtk_im_context_filter_keypress(self->im, e)) return TRUE;
    KeyEvent k;
    k.type = e->type == GDK_KEY_PRESS ? KeyEvent::Type::kDown : KeyEvent::Type::kUp;
    k.key = e->keyval;
    k.shift = e->state & GDK_SHIFT_MASK;
    k.control = e->state & GDK_CONTROL_MASK;
    k.alt = e->state & GDK_MOD1_MASK;
    const bool handled = self->host.DispatchKey(k);
    if (self->host.frame_requested()) self->RequestTick();
    // An unhandled key returns FALSE, so GTK goes on to offer it to other handlers.
    return handled;
  }

  static void OnCommit(GtkIMContext*, const gchar* text, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->host.CommitText(text);
    self->RequestTick();
  }

  static void OnPreedit(GtkIMContext* im, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gchar* text = nullptr;
    gint cursor = 0;
    gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
    const std::string s = text ? text : "";
    // GTK counts the cursor in characters, while SetPreedit takes bytes: in "éa" a cursor of 1
    // becomes 2, as é takes two bytes in UTF-8.
    const char* end = g_utf8_offset_to_pointer(s.c_str(), cursor);
    self->host.SetPreedit(s, static_cast<int>(end - s.c_str()));
    g_free(text);
    self->RequestTick();
  }

  static void OnRealize(GtkWidget* w, gpointer data) {
    // The widget's GdkWindow exists only once it is realised, so the input method cannot be given
    // it in the constructor.
    gtk_im_context_set_client_window(static_cast<Impl*>(data)->im, gtk_widget_get_window(w));
  }

  // The lifecycle follows the toplevel window: focused is resumed, unfocused inactive,
  // minimised or withdrawn hidden.
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Tested first because several flags can be set at once: a minimised window still marked
    // focused counts as hidden.
    if (e->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) {
      self->host.SetLifecycleState(AppLifecycleState::kHidden);
    } else if (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) {
      self->host.SetLifecycleState(AppLifecycleState::kResumed);
    } else {
      self->host.SetLifecycleState(AppLifecycleState::kInactive);
    }
    return FALSE;
  }

  static void OnHierarchy(GtkWidget* w, GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GtkWidget* top = gtk_widget_get_toplevel(w);
    // Out of a window, the view lets go of the one it was in: that window may be gone long
    // before the view is (closing it destroys the window, while the host keeps its view).
    if (!gtk_widget_is_toplevel(top)) top = nullptr;
    // The signal also fires when something changes higher up within the same window; leaving here
    // avoids disconnecting and reconnecting for nothing.
    if (top == self->toplevel) return;
    self->DisconnectToplevel();
    if (top == nullptr) return;
    self->toplevel = top;
    self->state_handler =
        g_signal_connect(top, "window-state-event", G_CALLBACK(OnWindowState), self);
  }

  // Clears both fields, so calling it again does nothing. The toplevel is borrowed, with no
  // reference held.
  void DisconnectToplevel() {
    if (toplevel && state_handler) g_signal_handler_disconnect(toplevel, state_handler);
    toplevel = nullptr;
    state_handler = 0;
  }
};

ToolkitView::ToolkitView(GtkWidget* container) : impl_(std::make_unique<Impl>()) {
  // A window's frames never wait for an image to be decoded.
  SetBackgroundImageDecoding(true);
  Impl* d = impl_.get();
  if (const char* path = std::getenv(kLayoutReportVariable)) d->layout_report_path = path;
  d->area = NewAccessibleDrawingArea();
  // Takes a reference of the view's own, so the area outlives a container that is destroyed first;
  // the destructor gives it back.
  g_object_ref_sink(d->area);
  d->accessible = std::make_unique<AccessibleTree>(d->area, d->host);
  gtk_widget_set_can_focus(d->area, TRUE);
  gtk_widget_set_hexpand(d->area, TRUE);
  gtk_widget_set_vexpand(d->area, TRUE);
  gtk_widget_add_events(d->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
  d->im = gtk_im_multicontext_new();
  d->platform = std::make_unique<GtkPlatform>(d->im);
  d->host.set_platform(d->platform.get());
  d->host.set_on_frame_requested([d] { d->RequestTick(); });
  g_signal_connect(d->im, "commit", G_CALLBACK(Impl::OnCommit), d);
  g_signal_connect(d->im, "preedit-changed", G_CALLBACK(Impl::OnPreedit), d);
  g_signal_connect(d->area, "draw", G_CALLBACK(Impl::OnDraw), d);
  g_signal_connect(d->area, "size-allocate", G_CALLBACK(Impl::OnSizeAllocate), d);
  g_signal_connect(d->area, "button-press-event", G_CALLBACK(Impl::OnButton), d);
  g_signal_connect(d->area, "button-release-event", G_CALLBACK(Impl::OnButton), d);
  g_signal_connect(d->area, "motion-notify-event", G_CALLBACK(Impl::OnMotion), d);
  g_signal_connect(d->area, "leave-notify-event", G_CALLBACK(Impl::OnLeave), d);
  g_signal_connect(d->area, "scroll-event", G_CALLBACK(Impl::OnScroll), d);
  g_signal_connect(d->area, "key-press-event", G_CALLBACK(Impl::OnKey), d);
  g_signal_connect(d->area, "key-release-event", G_CALLBACK(Impl::OnKey), d);
  g_signal_connect(d->area, "realize", G_CALLBACK(Impl::OnRealize), d);
  g_signal_connect(d->area, "hierarchy-changed", G_CALLBACK(Impl::OnHierarchy), d);
  // Added only after the handlers are connected, so the hierarchy, realise and size signals this
  // may set off reach them.
  gtk_container_add(GTK_CONTAINER(container), d->area);
  gtk_widget_show(d->area);
  gtk_widget_grab_focus(d->area);
}

ToolkitView::~ToolkitView() {
  Impl* d = impl_.get();
  d->DisconnectToplevel();
  if (d->tick) gtk_widget_remove_tick_callback(d->area, d->tick);
  if (d->first_frame_idle) g_source_remove(d->first_frame_idle);
  // Disconnected before the area is taken from its container below, which would otherwise call
  // OnHierarchy in the middle of teardown.
  g_signal_handlers_disconnect_by_data(d->area, d);
  g_signal_handlers_disconnect_by_data(d->im, d);
  d->accessible.reset();
  // The tree unmounts while the GTK platform is still set, so a change of text input client made
  // on the way still reaches the input method.
  d->host.SetRoot(nullptr);
  // Impl's platform is declared after its host and so destroyed before it; the host goes back to
  // its own platform first.
  d->host.set_platform(nullptr);
  // There is no parent left if the container was destroyed before the view.
  if (GtkWidget* parent = gtk_widget_get_parent(d->area)) {
    gtk_container_remove(GTK_CONTAINER(parent), d->area);
  }
  g_object_unref(d->area);
  g_object_unref(d->im);
}

void ToolkitView::SetRoot(WidgetRef root) {
  // Set before the host gets the root, because that can request a frame at once and RequestTick
  // reads this flag.
  impl_->has_root = static_cast<bool>(root);
  impl_->host.SetRoot(std::move(root));
  impl_->RequestTick();
}

// Has to be set before the first frame is drawn: ReportFirstFrame runs once, and a callback set
// later is not called.
void ToolkitView::set_on_first_frame(std::function<void()> callback) {
  impl_->on_first_frame = std::move(callback);
}

TreeHost& ToolkitView::host() { return impl_->host; }

GtkWidget* ToolkitView::widget() const { return impl_->area; }

}  // namespace lumitrove::ui
