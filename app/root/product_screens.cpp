/*
 * Builds the real screens out of the handles the root passes at each build. The import screen and
 * the update host are made directly, while the shell goes through a stateful widget, because its
 * gateways and its progress subscription must last longer than one build. That state subscribes
 * when it is created, moves the subscription when the root passes another progress message, and
 * drops it on disposal. Data goes down as values and pointers, and the user's actions come back
 * through the handles' callbacks.
 */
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
  // Made once, from the first handles, and kept through later updates. The home screen holds a
  // bare pointer to it, so it must not be replaced while that screen is shown.
  native_ = std::make_unique<GatewayHomeSide>(*h.messenger, h.registry, *h.gateway);
  ListenToProgress();
}

void ProductShellState::DidUpdateWidget(const ProductShell& old) {
  // By now widget() has the new handles, so the old listener is removed through `listened_`. The
  // old widget still holds the old message during this call.
  if (old.handles.progress_message != widget().handles.progress_message) {
    StopListeningToProgress();
    ListenToProgress();
  }
}

void ProductShellState::Dispose() { StopListeningToProgress(); }

void ProductShellState::ListenToProgress() {
  listened_ = widget().handles.progress_message.get();
  // The listener captures `this`, so it must be removed before the state goes. SetState changes
  // nothing itself: it only makes Build read the message's value again.
  if (listened_) progress_listener_ = listened_->AddListener([this] { SetState(); });
}

void ProductShellState::StopListeningToProgress() {
  if (listened_) listened_->RemoveListener(progress_listener_);
  // Cleared so that a second call does nothing, as when there was no progress message to listen
  // to.
  listened_ = nullptr;
}

ui::WidgetRef ProductShellState::Build(ui::BuildContext&) {
  const RootHandles& h = widget().handles;
  // The shell gets the progress message itself, but the home screen gets only the text it holds at
  // this build, which is why the state has to listen for changes.
  return LumitroveShell{
      .session = h.session,
      .accent_theme = h.accent_theme,
      .library_revision = h.library_revision,
      .update_controller = h.update_controller.get(),
      .on_accent_theme_changed = h.on_accent_theme_changed,
      .on_import_result = h.on_import_result,
      .progress_message = h.progress_message.get(),
      .is_subscription_busy = h.is_subscription_busy,
      .messenger = h.messenger,
      .home = HomeScreen{.native = native_.get(),
                         .library_revision = h.library_revision,
                         .callbacks = {.on_refresh_servers = h.on_refresh_servers,
                                       .on_before_ping = h.on_before_ping,
                                       .on_select_profile = h.on_select_profile,
                                       .on_remove_collection = h.on_remove_collection,
                                       // The screen's own notice and removal dialog.
                                       .show_notice = {},
                                       .confirm_removal = {}},
                         .progress_message =
                             h.progress_message ? h.progress_message->value() : std::nullopt,
                         // Through the desktop host, with the address to type when it fails.
                         .on_open_account = [this] { ui::Spawn(OpenLumitroveAccount(context())); }},
  };
}

RootScreens ProductScreens() {
  return {
      .import = [](const RootHandles& h) -> ui::WidgetRef {
        // Here the import screen is the root's own content and not a page opened over another, so
        // it must not close itself. The root changes to the shell once the library has a profile.
        return ImportProfileScreen{.picker = ConfigFilePicker(*h.messenger),
                                   .on_import_result = h.on_import_result,
                                   .progress_message = h.progress_message.get(),
                                   .is_subscription_busy = h.is_subscription_busy,
                                   .close_on_finish = false};
      },
      .shell = [](const RootHandles& h) -> ui::WidgetRef { return ProductShell{.handles = h}; },
      .update_host = [](std::shared_ptr<AppUpdateController> controller, BottomNavPlacement bar,
                        ui::WidgetRef child) -> ui::WidgetRef {
        // The host gets a bare pointer and this shared_ptr ends with the call, so another owner
        // must keep the controller for as long as the host is shown.
        return GlobalAppUpdateHost{.controller = controller.get(),
                                   .child = std::move(child),
                                   .bottom_inset = bar.height,
                                   .bottom_lift = bar.lift};
      },
      .update_overlay_padding = &AppUpdateOverlayScope::PaddingOf,
      .notification = AppNotificationSnackBar,
  };
}

}  // namespace lumitrove::app
