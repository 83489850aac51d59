/*
 * Hands work to GLib as a one-shot idle source, which owns the heap copy and deletes it through
 * its destroy function.
 */
#include "ui/engine/main_loop.h"

#include <glib.h>

#include <memory>

namespace lumitrove::ui {

void PostToMainLoop(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace lumitrove::ui
