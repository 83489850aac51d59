/*
 * Builds the desktop program's single window and ties its lifetime to the bridge that talks to the
 * broker process. A launch enters through the command line handler, which picks out an activation
 * code and either creates the window with it or hands it to the running bridge and raises the
 * window. Window creation wires the view, the bridge, the channels and a one-second timer
 * together, all sharing the Members record inside the application object. Shutdown takes them
 * apart in a fixed order, since the callbacks hold a bare pointer to the application.
 */
#include "desktop/application.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "desktop/activation_link.h"
#include "desktop/channels.h"
#include "desktop/config_picker.h"
#include "desktop/native_bridge.h"
#include "desktop/service_links.h"
#include "desktop/title_bar.h"
#include "desktop/window_size.h"
#include "ui/engine/project.h"
#include "ui/engine/view.h"

namespace {

using lumitrove::desktop::NativeBridge;

// GObject allocates the instance as raw memory and knows nothing of C++ constructors. The C++
// state therefore sits in one struct, which my_application_init constructs in place and
// my_application_finalize destroys by hand.
struct Members {
  GtkWidget* window = nullptr;
  std::unique_ptr<NativeBridge> bridge;
  // Carries a code from the command line handler to window creation, where the bridge takes it;
  // empty otherwise.
  std::optional<std::string> launch_activation_code;
  // Source id of the sweep timer; 0 means none is running.
  guint timer = 0;
  lumitrove::desktop::ConfigPicker picker;
  lumitrove::desktop::HostChannels channels;
  // Held so the view, and the messenger its engine owns, outlive the channels made on it even
  // after the window has been destroyed.
  GtkWidget* view = nullptr;
};

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;
  Members m;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

// The window is not shown when it is created but here, once the view has drawn, so the user does
// not see an empty frame first.
void FirstFrameCb(GtkWidget* view, gpointer) { gtk_widget_show(gtk_widget_get_toplevel(view)); }

gboolean SweepTimerCb(gpointer user_data) {
  auto* self = static_cast<MyApplication*>(user_data);
  if (self->m.bridge) {
    self->m.bridge->SweepTimeouts();
    self->m.bridge->ReapExitedBroker();
  }
  // Keeps the timer repeating; it ends when shutdown removes it by its id.
  return G_SOURCE_CONTINUE;
}

// Looks for the broker beside the host's own executable: a directory of /opt/x gives
// /opt/x/lumitrove-broker. An unknown directory gives an empty path.
std::string BrokerPath() {
  // Without the host's own directory there is no broker to start: a path from the file
  // system root would run whatever anyone who can write there put in its place.
  std::string dir = lumitrove::ui::ExecutableDirectory();
  return dir.empty() ? std::string() : dir + "/lumitrove-broker";
}

void my_application_create_window(MyApplication* self) {
  Members& m = self->m;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(self)));
  m.window = GTK_WIDGET(window);

  if (lumitrove::desktop::UseHeaderBar(window)) {
    GtkWidget* header = gtk_header_bar_new();
    gtk_widget_show(header);
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), lumitrove::desktop::kWindowTitle);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_window_set_titlebar(window, header);
  } else {
    gtk_window_set_title(window, lumitrove::desktop::kWindowTitle);
  }
  // The hicolor theme's icon of the desktop entry, so the window manager shows the same mark.
  gtk_window_set_icon_name(window, "net.lumitrove.vpn");
  lumitrove::desktop::KeepWindowOnItsMonitor(window);

  GtkWidget* view = lumitrove::ui::NewView(lumitrove::ui::Project::Default());
  // The application's own reference, apart from the container's; shutdown releases it after the
  // channels are cleared.
  m.view = GTK_WIDGET(g_object_ref(view));
  GdkRGBA black;
  gdk_rgba_parse(&black, "#000000");
  lumitrove::ui::SetViewBackgroundColor(view, black);
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, lumitrove::ui::kFirstFrameSignal, G_CALLBACK(FirstFrameCb), nullptr);
  // Realizing needs the view to be inside its toplevel already, so this follows gtk_container_add.
  // The first-frame handler is connected before it, so that the signal cannot be missed.
  gtk_widget_realize(view);

  lumitrove::desktop::BridgeCallbacks callbacks;
  callbacks.post = PostToMainLoop;
  // Reads the picker and the window through self at call time, so the application must outlive the
  // callback.
  callbacks.pick_config = [self](lumitrove::desktop::ReplyCallback reply) {
    lumitrove::desktop::PickConfigFile(self->m.picker, GTK_WINDOW(self->m.window),
                                       std::move(reply));
  };
  callbacks.open_account = OpenAccountPage;
  m.bridge =
      std::make_unique<NativeBridge>(std::move(callbacks), BrokerPath(), m.launch_activation_code);
  // The bridge has been given the code, so it is dropped here and cannot be used a second time.
  m.launch_activation_code.reset();

  // The channels get a lookup rather than a bridge pointer: after shutdown resets the bridge the
  // lookup yields null instead of a dangling address.
  m.channels = lumitrove::desktop::RegisterChannels(lumitrove::ui::ViewEngine(view)->messenger(),
                                                    [self] { return self->m.bridge.get(); });

  m.timer = g_timeout_add(1000, SweepTimerCb, self);
  gtk_widget_grab_focus(view);
}

void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  if (self->m.window != nullptr) {
    gtk_window_present(GTK_WINDOW(self->m.window));
  } else {
    my_application_create_window(self);
  }
}

// With the HANDLES_COMMAND_LINE flag, GApplication runs this in the primary instance for later
// launches too, and leaves opening or raising the window to this handler.
int my_application_command_line(GApplication* application, GApplicationCommandLine* cmdline) {
  MyApplication* self = MY_APPLICATION(application);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::optional<std::string> code;
  // Starts after the program name and stops at the first argument that parses, so of two links in
  // one launch the second is ignored.
  for (int i = 1; i < argc && !code; ++i) code = lumitrove::desktop::ParseActivationLink(argv[i]);
  g_strfreev(argv);

  if (self->m.window != nullptr) {
    if (code && self->m.bridge) self->m.bridge->AddActivation(*code);
    gtk_window_present(GTK_WINDOW(self->m.window));
  } else {
    self->m.launch_activation_code = std::move(code);
    my_application_create_window(self);
  }
  return 0;
}

void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

// The timer goes first because its callback uses the bridge. The picker is closed while the bridge
// its reply belongs to still exists. The channels are cleared before the view reference that keeps
// their messenger alive, and the parent class runs last.
void my_application_shutdown(GApplication* application) {
  Members& m = MY_APPLICATION(application)->m;
  if (m.timer != 0) {
    g_source_remove(m.timer);
    m.timer = 0;
  }
  lumitrove::desktop::CloseConfigPicker(m.picker);
  if (m.bridge) {
    m.bridge->Shutdown();
    m.bridge.reset();
  }
  m.channels = {};
  if (m.view != nullptr) g_object_unref(std::exchange(m.view, nullptr));
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

void my_application_dispose(GObject* object) {
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

void my_application_finalize(GObject* object) {
  // Pairs with the placement new in my_application_init; it must come before the parent's
  // finalize, after which the instance memory is gone.
  MY_APPLICATION(object)->m.~Members();
  G_OBJECT_CLASS(my_application_parent_class)->finalize(object);
}

}  // namespace

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->command_line = my_application_command_line;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
  G_OBJECT_CLASS(klass)->finalize = my_application_finalize;
}

static void my_application_init(MyApplication* self) { new (&self->m) Members(); }

MyApplication* my_application_new() {
  g_set_prgname(lumitrove::desktop::kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     lumitrove::desktop::kApplicationId, "flags",
                                     G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}

void PostToMainLoop(std::function<void()> work) {
  // A GLib callback carries one pointer, so the work moves to the heap. Ownership passes to the
  // destroy function at release(), which frees the work after its single run or when the source is
  // dropped unrun.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool OpenAccountPage() {
  std::string url(lumitrove::desktop::kAccountPageUrl);
  // The address is passed as its own argument with no shell in between, so its characters need no
  // quoting. The list must end in a null pointer.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), url.data(), nullptr};
  return g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, nullptr);
}
