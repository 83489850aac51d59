#pragma once

// The application root's state and work, without widgets: the life cycle, the accent theme, the
// activation codes from the desktop host and the update controller, and the parts it owns: the
// profile library and its saves (RootLibrary), the syncs of the subscription's manifest and the
// timer that schedules them (SubscriptionSyncs), and the activation of codes
// (SubscriptionActivations). The root view owns one, builds from it and rebuilds when it
// notifies; the screens get its callbacks. The parts' flows hold the root, and so every part,
// alive across their waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/gateways/activation_link_bridge.h"
#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/gateways/local_vpn_servers_gateway.h"
#include "app/core/records/app_session.h"
#include "app/core/records/change_notifier.h"
#include "app/core/records/client_library.h"
#include "app/core/records/import_result.h"
#include "app/core/records/progress_message.h"
#include "app/core/subscription/awg2_api_client.h"
#include "app/core/subscription/awg2_http_transport.h"
#include "app/core/update/app_update_service.h"
#include "app/design/accent_theme.h"
#include "app/root/root_common.h"
#include "app/root/root_library.h"
#include "app/root/subscription_activations.h"
#include "app/root/subscription_syncs.h"
#include "app/screens/update/app_update_controller.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

class AppRootController : public ChangeNotifier,
                          public std::enable_shared_from_this<AppRootController> {
 public:
  struct Options {
    // The update controller's input and output.
    std::function<std::unique_ptr<AppUpdateService>(ui::BinaryMessenger&)> update_service =
        [](ui::BinaryMessenger& messenger) { return AppUpdateService::Create(messenger); };
    // How the subscription client reaches the service; none: the default for this process.
    std::shared_ptr<Awg2HttpTransport> transport = nullptr;
  };

  // Shows a message to the user (after the current frame, while the root is mounted).
  using MessageSink = std::function<void(const std::string& text, bool error)>;

  // The messenger outlives the controller.
  static std::shared_ptr<AppRootController> Create(ui::BinaryMessenger& messenger, Options options);
  // The message sink must be set before start().
  void SetMessageSink(MessageSink sink) { message_sink_ = std::move(sink); }

  // What the root does when it is made: the update controller starts, activation codes are
  // listened to, the stored library is read.
  void Start(bool foreground);
  // The application went to (true) or left (false) the foreground.
  void SetForeground(bool resumed);
  void Dispose();

  // ---- what the root view builds from ----
  bool restoring() const { return phase_.restoring; }
  // The import screen is the root: no profile and no subscription, or a first activation runs.
  bool ImportRootWanted() const;
  const ClientLibrary& library() const { return library_.library(); }
  AppAccentTheme AccentTheme() const { return accent_theme_; }
  AppSession LocalSession() const { return library_.LocalSession(); }
  // Changes whenever the locations may have changed.
  int64_t library_revision() const { return library_.revision(); }
  const std::shared_ptr<ProgressMessage>& progress_message() const { return progress_message_; }
  const std::shared_ptr<AppUpdateController>& UpdateController() const {
    return update_controller_;
  }
  const LocalVpnServersGateway& gateway() const { return gateway_; }
  // The library as the gateways and the screens look profiles up in it.
  std::shared_ptr<const ClientRuntimeRegistry> registry() const { return library_.registry(); }
  bool IsSubscriptionBusy() const { return syncs_.busy(); }

  // ---- the screens' callbacks ----
  void SetAccentTheme(AppAccentTheme theme);
  // Adds the profile or runs the activation; fails with the activation's or the save's error.
  ui::Future<void> HandleImportResult(ImportResult result);
  // With `show_success` (the refresh control) one sync at a time within 20 s that reports its
  // outcome; without it a quiet background sync.
  ui::Future<void> SyncSubscription(bool show_success = true) { return syncs_.Sync(show_success); }
  ui::Future<void> SelectProfile(std::string id) { return library_.SelectProfile(std::move(id)); }
  // "awg2:<subscription id>" (or "awg2:orphan") removes the subscription, "manual:<id>" one
  // manual profile.
  ui::Future<void> RemoveProfileCollection(std::string group_id) {
    return library_.RemoveCollection(std::move(group_id));
  }

  // A code from the desktop host's link events.
  void ReceiveActivationCode(std::string code) { activations_.Receive(std::move(code)); }
  // Runs the activation and shows its outcome; never fails.
  ui::Future<void> ReportActivation(std::string code) {
    return activations_.Report(std::move(code));
  }
  ui::Future<void> ActivateSubscription(std::string code) {
    return activations_.Activate(std::move(code));
  }

  // The preparation text the screens show while the service prepares servers.
  std::optional<std::string> PreparationMessage() const { return syncs_.PreparationMessage(); }

 private:
  AppRootController(ui::BinaryMessenger& messenger, Options options);

  bool mounted() const { return !phase_.disposed; }
  // What each part gets of the root.
  RootLink Link();
  void Notify();
  void ShowMessage(const std::string& text, bool error = false);
  ui::Future<void> RestoreSession();
  ui::Future<void> SaveTheme(ClientLibrary library);

  ui::BinaryMessenger& messenger_;
  Options options_;
  Awg2ApiClient api_;
  ActivationLinkBridge activation_links_;
  std::shared_ptr<ProgressMessage> progress_message_ = std::make_shared<ProgressMessage>();
  RootPhase phase_;
  // Before the gateway, which holds its registry.
  RootLibrary library_;
  LocalVpnServersGateway gateway_;
  SubscriptionSyncs syncs_;
  SubscriptionActivations activations_;
  MessageSink message_sink_;
  std::shared_ptr<AppUpdateController> update_controller_;
  AppAccentTheme accent_theme_ = kDefaultAccentTheme;
};

}  // namespace lumitrove::app
