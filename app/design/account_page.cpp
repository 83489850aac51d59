#include "app/design/account_page.h"

#include <chrono>
#include <memory>

#include "app/design/platform_messenger_scope.h"
#include "app/design/portal_settings.h"
#include "rpc/wire_names.h"
#include "ui/engine/method_channel.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/overlay.h"

namespace lumitrove::app {

std::string_view PortalHost() { return kPortalHost; }

std::string AccountPageFailureText() {
  return "Не удалось открыть браузер. Личный кабинет: " + std::string(kPortalHost) + "/account/";
}

ui::Future<bool> RequestAccountPage(ui::BinaryMessenger& messenger) {
  ui::Completer<bool> done;
  // The answer arrives on the main loop even after the channel object is gone.
  ui::MethodChannel channel(messenger, rpc::kLinksChannel);
  channel.InvokeMethod("openAccount", ui::Value(), [done](const ui::MethodResult& result) mutable {
    done.Complete(result.ok());
  });
  return done.future();
}

ui::Future<void> OpenLumitroveAccount(ui::BuildContext& context) {
  ui::BinaryMessenger* messenger = PlatformMessengerScope::Of(context);
  // The snack bars' host outlives a button; holding it lets the answer be checked against a
  // view that has gone away meanwhile.
  ui::MessengerState* bars = context.FindAncestorState<ui::MessengerState>();
  const std::shared_ptr<ui::MessengerState> keep =
      bars ? bars->KeepAlive<ui::MessengerState>() : nullptr;
  bool opened = false;
  if (messenger) opened = co_await RequestAccountPage(*messenger);
  if (opened || !keep || !keep->mounted()) co_return;
  keep->ShowSnackBar(ui::SnackBar{.content = ui::Text{.text = AccountPageFailureText()},
                                  .duration = std::chrono::seconds(4)});
}

}  // namespace lumitrove::app
