#include "app/root/app_root_controller.h"

#include <memory>
#include <utility>

#include "app/root/root_common.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

std::shared_ptr<AppRootController> AppRootController::Create(ui::BinaryMessenger& messenger,
                                                             Options options) {
  return std::shared_ptr<AppRootController>(new AppRootController(messenger, std::move(options)));
}

AppRootController::AppRootController(ui::BinaryMessenger& messenger, Options options)
    : messenger_(messenger),
      options_(std::move(options)),
      store_(messenger),
      api_(options_.transport ? options_.transport : defaultAwg2HttpTransport(messenger),
           Awg2BaseAddress()),
      activationLinks_(messenger),
      deviceIdentity_(messenger),
      vpn_(messenger, registry_),
      gateway_(messenger, registry_) {}

void AppRootController::Notify() {
  if (mounted()) NotifyListeners();
}

void AppRootController::showMessage(const std::string& text, bool error) {
  if (mounted() && message_sink_) message_sink_(text, error);
}

bool AppRootController::ImportRootWanted() const {
  return activation_.firstActivation || (library_.profiles.empty() && !library_.awg2Session);
}

void AppRootController::start(bool foreground) {
  phase_.foreground = foreground;
  updateController_ = AppUpdateController::Create(options_.update_service(messenger_));
  updateController_->setForeground(phase_.foreground);
  ui::Spawn(updateController_->initialize());
  std::weak_ptr<AppRootController> weak = weak_from_this();
  activationLinks_.listen([weak](std::string code) {
    if (std::shared_ptr<AppRootController> root = weak.lock()) {
      root->receiveActivationCode(std::move(code));
    }
  });
  ui::Spawn(restoreSession());
}

ui::Future<void> AppRootController::restoreSession() {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<ClientLibrary> reading = store_.read();
  ClientLibrary stored = co_await std::move(reading);
  if (!mounted()) co_return;
  accentTheme_ = AccentThemeFromName(stored.accentTheme);
  phase_.restoring = false;
  SetLibrary(std::move(stored));  // from now on the import screen or the shell
  updateSubscriptionMonitoring();
  progressMessage_->set(preparationMessage());
  co_await configurePresence();
  if (!mounted()) co_return;
  ui::Future<std::optional<std::string>> asking = activationLinks_.initialCode();
  const std::optional<std::string> launch_code = co_await std::move(asking);
  if (!mounted()) co_return;
  // A code that arrived from a later launch meanwhile is newer than the launch code.
  std::optional<std::string> code = std::exchange(activation_.queuedActivationCode, std::nullopt);
  if (!code) code = launch_code;
  if (code) {
    ui::Spawn(reportActivation(*code));
  } else if (library_.awg2Session) {
    ui::Spawn(syncSubscription(false));
  }
}

void AppRootController::setForeground(bool resumed) {
  phase_.foreground = resumed;
  if (updateController_) {
    updateController_->setForeground(phase_.foreground);
    if (phase_.foreground) updateController_->handleAppResumed();
  }
  updateSubscriptionMonitoring();
  if (phase_.foreground && !phase_.restoring && mounted()) ui::Spawn(syncSubscription(false));
}

void AppRootController::dispose() {
  if (phase_.disposed) return;
  phase_.disposed = true;
  monitor_.monitorTimer.Cancel();
  activationLinks_.cancel();
  api_.close();
  progressMessage_->dispose();
  libraryGeneration_.Stop();
  subscription_.syncGeneration.Stop();
  if (subscription_.subscriptionTask && !subscription_.subscriptionTask->is_completed()) {
    subscription_.subscriptionTask->Complete();
  }
  if (updateController_) updateController_->dispose();
  ReleaseListeners();
}

// ---- the accent theme ----

void AppRootController::setAccentTheme(AppAccentTheme theme) {
  accentTheme_ = theme;
  Notify();
  ui::Spawn(SaveTheme(library_.copyWith({.accentTheme = std::string(AccentThemeName(theme))})));
}

ui::Future<void> AppRootController::SaveTheme(ClientLibrary library) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  bool failed = false;
  try {
    ui::Future<void> saving = save(std::move(library));
    co_await std::move(saving);
  } catch (const std::exception&) {
    failed = true;
  }
  // The chosen theme stays in effect for this run.
  if (failed) showMessage("Не удалось сохранить тему. Выберите её ещё раз.", true);
}

}  // namespace lumitrove::app
