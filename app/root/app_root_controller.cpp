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
      api_(options_.transport ? options_.transport : DefaultAwg2HttpTransport(messenger),
           Awg2BaseAddress()),
      activation_links_(messenger),
      device_identity_(messenger),
      vpn_(messenger, registry_),
      gateway_(messenger, registry_) {}

void AppRootController::Notify() {
  if (mounted()) NotifyListeners();
}

void AppRootController::ShowMessage(const std::string& text, bool error) {
  if (mounted() && message_sink_) message_sink_(text, error);
}

bool AppRootController::ImportRootWanted() const {
  return activation_.first_activation || (library_.profiles.empty() && !library_.awg2_session);
}

void AppRootController::Start(bool foreground) {
  phase_.foreground = foreground;
  update_controller_ = AppUpdateController::Create(options_.update_service(messenger_));
  update_controller_->SetForeground(phase_.foreground);
  ui::Spawn(update_controller_->Initialize());
  std::weak_ptr<AppRootController> weak = weak_from_this();
  activation_links_.Listen([weak](std::string code) {
    if (std::shared_ptr<AppRootController> root = weak.lock()) {
      root->ReceiveActivationCode(std::move(code));
    }
  });
  ui::Spawn(RestoreSession());
}

ui::Future<void> AppRootController::RestoreSession() {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<ClientLibrary> reading = store_.Read();
  ClientLibrary stored = co_await std::move(reading);
  if (!mounted()) co_return;
  accent_theme_ = AccentThemeFromName(stored.accent_theme);
  phase_.restoring = false;
  SetLibrary(std::move(stored));  // from now on the import screen or the shell
  UpdateSubscriptionMonitoring();
  progress_message_->set(PreparationMessage());
  co_await ConfigurePresence();
  if (!mounted()) co_return;
  ui::Future<std::optional<std::string>> asking = activation_links_.InitialCode();
  const std::optional<std::string> launch_code = co_await std::move(asking);
  if (!mounted()) co_return;
  // A code that arrived from a later launch meanwhile is newer than the launch code.
  std::optional<std::string> code = std::exchange(activation_.queued_activation_code, std::nullopt);
  if (!code) code = launch_code;
  if (code) {
    ui::Spawn(ReportActivation(*code));
  } else if (library_.awg2_session) {
    ui::Spawn(SyncSubscription(false));
  }
}

void AppRootController::SetForeground(bool resumed) {
  phase_.foreground = resumed;
  if (update_controller_) {
    update_controller_->SetForeground(phase_.foreground);
    if (phase_.foreground) update_controller_->HandleAppResumed();
  }
  UpdateSubscriptionMonitoring();
  if (phase_.foreground && !phase_.restoring && mounted()) ui::Spawn(SyncSubscription(false));
}

void AppRootController::Dispose() {
  if (phase_.disposed) return;
  phase_.disposed = true;
  monitor_.monitor_timer.Cancel();
  activation_links_.Cancel();
  api_.Close();
  progress_message_->Dispose();
  library_generation_.Stop();
  subscription_.sync_generation.Stop();
  if (subscription_.subscription_task && !subscription_.subscription_task->is_completed()) {
    subscription_.subscription_task->Complete();
  }
  if (update_controller_) update_controller_->Dispose();
  ReleaseListeners();
}

// ---- the accent theme ----

void AppRootController::SetAccentTheme(AppAccentTheme theme) {
  accent_theme_ = theme;
  Notify();
  ui::Spawn(SaveTheme(library_.CopyWith({.accent_theme = std::string(AccentThemeName(theme))})));
}

ui::Future<void> AppRootController::SaveTheme(ClientLibrary library) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  bool failed = false;
  try {
    ui::Future<void> saving = Save(std::move(library));
    co_await std::move(saving);
  } catch (const std::exception&) {
    failed = true;
  }
  // The chosen theme stays in effect for this run.
  if (failed) ShowMessage("Не удалось сохранить тему. Выберите её ещё раз.", true);
}

}  // namespace lumitrove::app
