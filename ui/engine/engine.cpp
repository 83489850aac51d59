/*
 * Loads the application library, finds its entry and starts it with the messenger's C struct,
 * giving up with false at the first step that fails.
 */
#include "ui/engine/engine.h"

#include <dlfcn.h>

#include <memory>

#include "ui/engine/app_entry.h"

namespace lumitrove::ui {

bool Engine::Run(struct _GtkWidget* container, std::function<void()> on_first_frame) {
  if (project_.app_library.empty()) return false;
  // RTLD_NODELETE keeps the code mapped when the handle is closed below.
  std::unique_ptr<void, int (*)(void*)> library(
      ::dlopen(project_.app_library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), &::dlclose);
  if (!library) return false;
  auto start =
      reinterpret_cast<LumitroveAppStartFn>(::dlsym(library.get(), LUMITROVE_APP_ENTRY_SYMBOL));
  if (start == nullptr) return false;
  // The surface is filled in first because `start` is handed the struct that names it.
  messenger_.SetAppSurface(container, project_.assets_dir);
  messenger_.SetFirstFrameCallback(std::move(on_first_frame));
  if (start(messenger_.app_host()) != 0) {
    messenger_.SetFirstFrameCallback(nullptr);
    return false;
  }
  return true;
}

}  // namespace lumitrove::ui
