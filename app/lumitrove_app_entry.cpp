// The application library's one door for the desktop host (see ui/engine/app_entry.h): it
// starts the root view in the host's container with the product's screens.

#include <exception>

#include "app/design/app_notifications.h"
#include "app/root/app_start.h"
#include "ui/engine/app_entry.h"

namespace {

// The screens the product shows. The import screen, the shell and the update banner come from
// the screens' library and are handed in here as it provides them; until the import screen and
// the shell are there, the application refuses to start instead of showing something that is
// not a screen of the product.
lumitrove::app::RootScreens ProductScreens() {
  return {.notificationTheme = lumitrove::app::appNotificationTheme,
          .notification = lumitrove::app::appNotificationSnackBar};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int lumitrove_app_start(
    const LumitroveAppHost* host) {
  // Nothing of ours may unwind into the host's C code.
  try {
    return lumitrove::app::StartLumitroveApp(host, ProductScreens());
  } catch (const std::exception&) {
    return 1;
  }
}
