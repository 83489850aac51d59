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

#include "app/core/activation_input.h"
#include "app/core/activation_link_bridge.h"
#include "app/core/app_session.h"
#include "app/core/app_update_service.h"
#include "app/core/awg2_api_client.h"
#include "app/core/awg2_http_transport.h"
#include "app/core/change_notifier.h"
#include "app/core/client_library.h"
#include "app/core/client_profile.h"
#include "app/core/client_profile_store.h"
#include "app/core/client_runtime_registry.h"
#include "app/core/device_identity_bridge.h"
#include "app/core/import_result.h"
#include "app/core/local_vpn_servers_gateway.h"
#include "app/core/native_vpn_controller.h"
#include "app/core/progress_message.h"
#include "app/core/value_notifier.h"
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
  void start(bool foreground);
  // The application went to (true) or left (false) the foreground.
  void setForeground(bool resumed);
  void dispose();

  // ---- what the root view builds from ----
  bool restoring() const { return phase_.restoring; }
  // The import screen is the root: no profile and no subscription, or a first activation runs.
  bool ImportRootWanted() const;
  const ClientLibrary& library() const { return library_; }
  AppAccentTheme accentTheme() const { return accentTheme_; }
  AppSession localSession() const;
  // Changes whenever the locations may have changed.
  int64_t libraryRevision() const;
  const std::shared_ptr<ProgressMessage>& progressMessage() const { return progressMessage_; }
  const std::shared_ptr<AppUpdateController>& updateController() const { return updateController_; }
  const LocalVpnServersGateway& gateway() const { return gateway_; }
  // The library as the gateways and the screens look profiles up in it.
  std::shared_ptr<const ClientRuntimeRegistry> registry() const { return registry_; }
  bool isSubscriptionBusy() const { return subscription_.subscriptionBusy; }

  // ---- the screens' callbacks ----
  void setAccentTheme(AppAccentTheme theme);
  // Adds the profile or runs the activation; fails with the activation's or the save's error.
  ui::Future<void> handleImportResult(ImportResult result);
  // With `showSuccess` (the refresh control) one sync at a time within 20 s that reports its
  // outcome; without it a quiet background sync.
  ui::Future<void> syncSubscription(bool showSuccess = true);
  ui::Future<void> selectProfile(std::string id);
  // "awg2:<subscription id>" (or "awg2:orphan") removes the subscription, "manual:<id>" one
  // manual profile.
  ui::Future<void> removeProfileCollection(std::string group_id);

  // A code from the desktop host's link events.
  void receiveActivationCode(std::string code);
  // Runs the activation and shows its outcome; never fails.
  ui::Future<void> reportActivation(std::string code);
  ui::Future<void> activateSubscription(std::string code);

  // The preparation text the screens show while the service prepares servers.
  std::optional<std::string> preparationMessage() const;

 private:
  AppRootController(ui::BinaryMessenger& messenger, Options options);

  // ---- life cycle and theme ----
  bool mounted() const { return !phase_.disposed; }
  void Notify();
  void showMessage(const std::string& text, bool error = false);
  ui::Future<void> restoreSession();
  ui::Future<void> SaveTheme(ClientLibrary library);

  // ---- the library ----
  // Makes `library` current, here and in the registry.
  void SetLibrary(ClientLibrary library);
  std::optional<std::string> SessionToken() const;
  bool hasManagedProfiles() const;
  // Makes `library` current and stores it; a failed save rolls back what it removed, as far as
  // nothing newer replaced it, unless `shouldContinue` says the caller gave up.
  ui::Future<void> save(ClientLibrary library, std::function<bool()> shouldContinue = {});
  ui::Future<void> configurePresence();
  ui::Future<void> addProfile(AwgClientProfile profile);

  // ---- syncs ----
  bool isPreparingSubscription() const;
  void updateSubscriptionMonitoring();
  ui::Future<void> RunUserSync(ui::Completer<void> pending);
  ui::Future<void> waitThenRefreshSubscription(ui::LatestOnly::Ticket generation,
                                               std::optional<std::string> token,
                                               std::shared_ptr<bool> stopped);
  ui::Future<void> runSubscriptionSync(bool show);
  void finishSubscriptionTask(std::optional<ui::Completer<void>> expected);
  ui::Future<int64_t> fetchAndApplyManifest(Awg2DeviceSession session, bool retryTransient,
                                            std::function<bool()> shouldContinue);

  // ---- activation ----
  ui::Future<void> RunActivation(std::string code, ui::Completer<void> result);
  ui::Future<void> waitThenActivate(std::string code, ui::LatestOnly::Ticket generation);
  ui::Future<void> performActivation(std::string code);
  ui::Future<int64_t> fetchActivationManifest(Awg2DeviceSession session,
                                              ui::LatestOnly::Ticket generation);

  ui::BinaryMessenger& messenger_;
  Options options_;
  ClientProfileStore store_;
  Awg2ApiClient api_;
  ActivationLinkBridge activationLinks_;
  DeviceIdentityBridge deviceIdentity_;
  // Before the gateways, which hold it.
  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  NativeVpnController vpn_;
  LocalVpnServersGateway gateway_;
  MessageSink message_sink_;
  std::shared_ptr<AppUpdateController> updateController_;

  // Where the root is in its life.
  struct RootPhase {
    bool restoring = true;
    bool foreground = true;
    bool disposed = false;
  };

  ClientLibrary library_ = ClientLibrary::empty();
  AppAccentTheme accentTheme_ = kDefaultAccentTheme;
  std::shared_ptr<ProgressMessage> progressMessage_ = std::make_shared<ProgressMessage>();
  SubscriptionWork subscription_;
  ActivationState activation_;
  SubscriptionMonitor monitor_;
  RootPhase phase_;
  // Read by the library's operations when they start; a subscription's removal abandons them.
  ui::LatestOnly libraryGeneration_;
};

}  // namespace lumitrove::app
