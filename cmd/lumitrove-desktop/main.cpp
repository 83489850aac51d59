#include <glib-unix.h>
#include <signal.h>

#include "desktop/application.h"

namespace {

// A session that ends, or an interrupt, closes the application the way closing its window does,
// so the broker is told and given its time to finish.
gboolean Quit(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  MyApplication* app = my_application_new();
  g_unix_signal_add(SIGTERM, Quit, app);
  g_unix_signal_add(SIGINT, Quit, app);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
