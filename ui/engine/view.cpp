/*
 * Registers a GTK widget type by hand and keeps C++ state inside its C instance: instance init
 * constructs that state, NewView then adds the engine, and Finalize destroys both. The first
 * realize queues StartApplication on the main loop, which runs the engine or falls back to a
 * label. The `disposed` flag links the parts: it stops a start still waiting in the queue, hides
 * the engine from ViewEngine and limits Close to one call.
 */
#include "ui/engine/view.h"

#include <memory>
#include <new>
#include <utility>

#include "ui/engine/main_loop.h"

namespace lumitrove::ui {
namespace {

struct ViewState {
  // Kept until the view is finalised, so that channels made on its messenger can be released
  // by whoever still holds the view after it has been disposed.
  std::unique_ptr<Engine> engine;
  GdkRGBA background{0, 0, 0, 1};
  // Set at the first realize and never cleared, so a view that is unrealized and realized again
  // doesn't run its application twice.
  bool start_queued = false;
  bool disposed = false;
};

}  // namespace
}  // namespace lumitrove::ui

struct LumitroveView {
  GtkEventBox parent_instance;
  // GObject allocates the instance as raw zeroed memory and runs no C++ constructor or destructor
  // on it, hence the placement new in init and the explicit destructor call in Finalize.
  lumitrove::ui::ViewState state;
};

struct LumitroveViewClass {
  GtkEventBoxClass parent_class;
};

G_DEFINE_TYPE(LumitroveView, lumitrove_view, GTK_TYPE_EVENT_BOX)

namespace lumitrove::ui {
namespace {

guint first_frame_signal = 0;

LumitroveView* AsView(GtkWidget* widget) {
  return G_TYPE_CHECK_INSTANCE_CAST(widget, lumitrove_view_get_type(), LumitroveView);
}

void EmitFirstFrame(LumitroveView* view) { g_signal_emit(view, first_frame_signal, 0); }

void ShowAppMissing(LumitroveView* view) {
  GtkWidget* label = gtk_label_new(kAppMissingText);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "label { color: #ffffff; padding: 24px; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(view), label);
  gtk_widget_show(label);
  EmitFirstFrame(view);
}

void StartApplication(LumitroveView* view) {
  // The queued task's reference keeps the memory valid, but the view may have been disposed, and
  // its engine closed, before the task ran.
  if (view->state.disposed) return;
  // The first-frame callback is dropped when the view is disposed, so it never outlives it.
  bool started = view->state.engine->Run(GTK_WIDGET(view), [view] { EmitFirstFrame(view); });
  if (!started) ShowAppMissing(view);
}

gboolean Draw(GtkWidget* widget, cairo_t* cr) {
  const GdkRGBA& bg = AsView(widget)->state.background;
  // Save and restore keep the background colour from staying the current source when the parent
  // class draws the child on top.
  cairo_save(cr);
  cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, bg.alpha);
  cairo_paint(cr);
  cairo_restore(cr);
  return GTK_WIDGET_CLASS(lumitrove_view_parent_class)->draw(widget, cr);
}

// The view holds what the application shows and is no focus stop of its own: the keyboard goes
// to what it holds.
void GrabFocus(GtkWidget* widget) {
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) gtk_widget_grab_focus(child);
}

void Realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(lumitrove_view_parent_class)->realize(widget);
  LumitroveView* view = AsView(widget);
  if (view->state.start_queued) return;
  view->state.start_queued = true;
  // Held for the queued task, which captures a bare pointer, and dropped at its end; without it
  // the view could be finalised first.
  g_object_ref(view);
  PostToMainLoop([view] {
    StartApplication(view);
    g_object_unref(view);
  });
}

void Dispose(GObject* object) {
  ViewState& state = reinterpret_cast<LumitroveView*>(object)->state;
  // GObject may run dispose more than once. The flag is raised before Close, so code reached from
  // Close already sees the view as disposed.
  if (!std::exchange(state.disposed, true)) state.engine->Close();
  G_OBJECT_CLASS(lumitrove_view_parent_class)->dispose(object);
}

void Finalize(GObject* object) {
  // Must come before the parent's finalize, after which the instance memory is freed.
  reinterpret_cast<LumitroveView*>(object)->state.~ViewState();
  G_OBJECT_CLASS(lumitrove_view_parent_class)->finalize(object);
}

}  // namespace
}  // namespace lumitrove::ui

static void lumitrove_view_class_init(LumitroveViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = lumitrove::ui::Dispose;
  object_class->finalize = lumitrove::ui::Finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->draw = lumitrove::ui::Draw;
  widget_class->realize = lumitrove::ui::Realize;
  widget_class->grab_focus = lumitrove::ui::GrabFocus;
  lumitrove::ui::first_frame_signal =
      g_signal_new(lumitrove::ui::kFirstFrameSignal, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                   nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void lumitrove_view_init(LumitroveView* view) {
  // Also applies the non-zero defaults, such as the background's alpha of 1.
  new (&view->state) lumitrove::ui::ViewState();
}

namespace lumitrove::ui {

GtkWidget* NewView(Project project) {
  auto* view = static_cast<LumitroveView*>(g_object_new(lumitrove_view_get_type(), nullptr));
  view->state.engine = std::make_unique<Engine>(std::move(project));
  return GTK_WIDGET(view);
}

Engine* ViewEngine(GtkWidget* view) {
  const ViewState& state = AsView(view)->state;
  return state.disposed ? nullptr : state.engine.get();
}

void SetViewBackgroundColor(GtkWidget* view, const GdkRGBA& color) {
  AsView(view)->state.background = color;
  gtk_widget_queue_draw(view);
}

}  // namespace lumitrove::ui
