#include "app/root/product_screens.h"

#include <utility>

#include "app/design/account_page.h"
#include "app/design/app_notifications.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/update/update_card.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

void ProductShellState::InitState() {
  const RootHandles& h = widget().handles;
  native_ = std::make_unique<GatewayHomeSide>(*h.messenger, h.registry, *h.gateway);
  ListenToProgress();
}

void ProductShellState::DidUpdateWidget(const ProductShell& old) {
  if (old.handles.progressMessage != widget().handles.progressMessage) {
    StopListeningToProgress();
    ListenToProgress();
  }
}

void ProductShellState::Dispose() { StopListeningToProgress(); }

void ProductShellState::ListenToProgress() {
  listened_ = widget().handles.progressMessage.get();
  if (listened_) progress_listener_ = listened_->AddListener([this] { SetState(); });
}

void ProductShellState::StopListeningToProgress() {
  if (listened_) listened_->RemoveListener(progress_listener_);
  listened_ = nullptr;
}

ui::WidgetRef ProductShellState::Build(ui::BuildContext&) {
  const RootHandles& h = widget().handles;
  return LumitroveShell{
      .session = h.session,
      .accentTheme = h.accentTheme,
      .libraryRevision = h.libraryRevision,
      .updateController = h.updateController.get(),
      .onAccentThemeChanged = h.onAccentThemeChanged,
      .onImportResult = h.onImportResult,
      .progressMessage = h.progressMessage.get(),
      .isSubscriptionBusy = h.isSubscriptionBusy,
      .messenger = h.messenger,
      .home = HomeScreen{.native = native_.get(),
                         .libraryRevision = h.libraryRevision,
                         .callbacks = {.onRefreshServers = h.onRefreshServers,
                                       .onBeforePing = h.onBeforePing,
                                       .onSelectProfile = h.onSelectProfile,
                                       .onRemoveCollection = h.onRemoveCollection,
                                       // The screen's own notice and removal dialog.
                                       .show_notice = {},
                                       .confirm_removal = {}},
                         .progressMessage =
                             h.progressMessage ? h.progressMessage->value() : std::nullopt,
                         // Through the desktop host, with the address to type when it fails.
                         .on_open_account = [this] { ui::Spawn(openLumitroveAccount(context())); }},
  };
}

RootScreens ProductScreens() {
  return {
      .import = [](const RootHandles& h) -> ui::WidgetRef {
        return ImportProfileScreen{.picker = ConfigFilePicker(*h.messenger),
                                   .onImportResult = h.onImportResult,
                                   .progressMessage = h.progressMessage.get(),
                                   .isSubscriptionBusy = h.isSubscriptionBusy,
                                   .closeOnFinish = false};
      },
      .shell = [](const RootHandles& h) -> ui::WidgetRef { return ProductShell{.handles = h}; },
      .update_host = [](std::shared_ptr<AppUpdateController> controller, BottomNavPlacement bar,
                        ui::WidgetRef child) -> ui::WidgetRef {
        return GlobalAppUpdateHost{.controller = controller.get(),
                                   .child = std::move(child),
                                   .bottomInset = bar.height,
                                   .bottom_lift = bar.lift};
      },
      .update_overlay_padding = &AppUpdateOverlayScope::paddingOf,
      .notification = appNotificationSnackBar,
  };
}

}  // namespace lumitrove::app
