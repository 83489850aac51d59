#pragma once

// The application root's state and work, without widgets: the profile library and its saves
// with roll-back, the accent theme, activation of subscription codes, syncs of the
// subscription's manifest and the timer that keeps syncing while the service prepares servers,
// the activation codes from the desktop host and the update controller. The root view owns
// one, builds from it and rebuilds when it notifies; the screens get its callbacks.
//
// Its work is split by seam, one file each: the life cycle and the accent theme
// (app_root_controller.cpp), the library and its saves (root_library.cpp), the syncs and the
// timer that schedules them (subscription_sync.cpp), and the activation of codes
// (subscription_activation.cpp). What each flow keeps between its steps is in root_work.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/gateways/activation_link_bridge.h"
#include "app/core/gateways/client_profile_store.h"
#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/gateways/device_identity_bridge.h"
#include "app/core/gateways/local_vpn_servers_gateway.h"
#include "app/core/gateways/native_vpn_controller.h"
#include "app/core/parsing/activation_input.h"
#include "app/core/records/app_session.h"
#include "app/core/records/change_notifier.h"
#include "app/core/records/client_library.h"
#include "app/core/records/client_profile.h"
#include "app/core/records/import_result.h"
#include "app/core/records/progress_message.h"
#include "app/core/records/value_notifier.h"
#include "app/core/subscription/awg2_api_client.h"
#include "app/core/subscription/awg2_http_transport.h"
#include "app/core/update/app_update_service.h"
#include "app/design/accent_theme.h"
#include "app/root/root_work.h"
#include "app/screens/update/app_update_controller.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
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
  const ClientLibrary& library() const { return library_; }
  AppAccentTheme AccentTheme() const { return accent_theme_; }
  AppSession LocalSession() const;
  // Changes whenever the locations may have changed.
  int64_t library_revision() const;
  const std::shared_ptr<ProgressMessage>& progress_message() const { return progress_message_; }
  const std::shared_ptr<AppUpdateController>& UpdateController() const {
    return update_controller_;
  }
  const LocalVpnServersGateway& gateway() const { return gateway_; }
  // The library as the gateways and the screens look profiles up in it.
  std::shared_ptr<const ClientRuntimeRegistry> registry() const { return registry_; }
  bool IsSubscriptionBusy() const { return subscription_.subscription_busy; }

  // ---- the screens' callbacks ----
  void SetAccentTheme(AppAccentTheme theme);
  // Adds the profile or runs the activation; fails with the activation's or the save's error.
  ui::Future<void> HandleImportResult(ImportResult result);
  // With `show_success` (the refresh control) one sync at a time within 20 s that reports its
  // outcome; without it a quiet background sync.
  ui::Future<void> SyncSubscription(bool show_success = true);
  ui::Future<void> SelectProfile(std::string id);
  // "awg2:<subscription id>" (or "awg2:orphan") removes the subscription, "manual:<id>" one
  // manual profile.
  ui::Future<void> RemoveProfileCollection(std::string group_id);

  // A code from the desktop host's link events.
  void ReceiveActivationCode(std::string code);
  // Runs the activation and shows its outcome; never fails.
  ui::Future<void> ReportActivation(std::string code);
  ui::Future<void> ActivateSubscription(std::string code);

  // The preparation text the screens show while the service prepares servers.
  std::optional<std::string> PreparationMessage() const;

 private:
  AppRootController(ui::BinaryMessenger& messenger, Options options);

  // ---- life cycle and theme ----
  bool mounted() const { return !phase_.disposed; }
  void Notify();
  void ShowMessage(const std::string& text, bool error = false);
  ui::Future<void> RestoreSession();
  ui::Future<void> SaveTheme(ClientLibrary library);

  // ---- the library ----
  // Makes `library` current, here and in the registry.
  void SetLibrary(ClientLibrary library);
  std::optional<std::string> SessionToken() const;
  bool HasManagedProfiles() const;
  // Makes `library` current and stores it; a failed save rolls back what it removed, as far as
  // nothing newer replaced it, unless `should_continue` says the caller gave up.
  ui::Future<void> Save(ClientLibrary library, std::function<bool()> should_continue = {});
  ui::Future<void> ConfigurePresence();
  ui::Future<void> AddProfile(AwgClientProfile profile);

  // ---- syncs ----
  bool IsPreparingSubscription() const;
  void UpdateSubscriptionMonitoring();
  ui::Future<void> RunUserSync(ui::Completer<void> pending);
  ui::Future<void> WaitThenRefreshSubscription(ui::LatestOnly::Ticket generation,
                                               std::optional<std::string> token,
                                               std::shared_ptr<bool> stopped);
  ui::Future<void> RunSubscriptionSync(bool show);
  void FinishSubscriptionTask(std::optional<ui::Completer<void>> expected);
  ui::Future<int64_t> FetchAndApplyManifest(Awg2DeviceSession session, bool retry_transient,
                                            std::function<bool()> should_continue);

  // ---- activation ----
  ui::Future<void> RunActivation(std::string code, ui::Completer<void> result);
  ui::Future<void> WaitThenActivate(std::string code, ui::LatestOnly::Ticket generation);
  ui::Future<void> PerformActivation(std::string code);
  ui::Future<int64_t> FetchActivationManifest(Awg2DeviceSession session,
                                              ui::LatestOnly::Ticket generation);

  ui::BinaryMessenger& messenger_;
  Options options_;
  ClientProfileStore store_;
  Awg2ApiClient api_;
  ActivationLinkBridge activation_links_;
  DeviceIdentityBridge device_identity_;
  // Before the gateways, which hold it.
  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  NativeVpnController vpn_;
  LocalVpnServersGateway gateway_;
  MessageSink message_sink_;
  std::shared_ptr<AppUpdateController> update_controller_;

  // Where the root is in its life.
  struct RootPhase {
    bool restoring = true;
    bool foreground = true;
    bool disposed = false;
  };

  ClientLibrary library_ = ClientLibrary::Empty();
  AppAccentTheme accent_theme_ = kDefaultAccentTheme;
  std::shared_ptr<ProgressMessage> progress_message_ = std::make_shared<ProgressMessage>();
  SubscriptionWork subscription_;
  ActivationState activation_;
  SubscriptionMonitor monitor_;
  RootPhase phase_;
  // Read by the library's operations when they start; a subscription's removal abandons them.
  ui::LatestOnly library_generation_;
};

}  // namespace lumitrove::app
