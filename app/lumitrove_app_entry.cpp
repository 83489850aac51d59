// The application library's one door for the desktop host (see ui/engine/app_entry.h): it
// starts the root view in the host's container with the product's screens.

#include <exception>

#include "app/root/app_start.h"
#include "app/root/product_screens.h"
#include "ui/engine/app_entry.h"

extern "C" __attribute__((visibility("default"))) int lumitrove_app_start(
    const LumitroveAppHost* host) {
  // Nothing of ours may unwind into the host's C code.
  try {
    return lumitrove::app::StartLumitroveApp(host, lumitrove::app::ProductScreens());
  } catch (const std::exception&) {
    return 1;
  }
}
