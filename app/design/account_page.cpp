#include "app/design/account_page.h"

#include "app/design/portal_settings.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::app {

std::string_view PortalHost() { return kPortalHost; }

std::string AccountPageFailureText() {
  return "Не удалось открыть браузер. Личный кабинет: " + std::string(kPortalHost) + "/account/";
}

ui::Future<bool> RequestAccountPage(ui::BinaryMessenger& messenger) {
  ui::Completer<bool> done;
  // The answer arrives on the main loop even after the channel object is gone.
  ui::MethodChannel channel(messenger, "lumitrove/links");
  channel.InvokeMethod("openAccount", ui::Value(), [done](const ui::MethodResult& result) mutable {
    done.Complete(result.ok());
  });
  return done.future();
}

}  // namespace lumitrove::app
