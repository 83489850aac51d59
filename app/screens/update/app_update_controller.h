#pragma once

// The state of application updates that the update card, the banner and the profile tab show:
// one check, download or installation at a time, the user's postponement, the check timer that
// runs only in the foreground, and the preferences that survive a restart. Listeners hear of
// every change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/change_notifier.h"
#include "app/core/update/app_update_info.h"
#include "app/core/update/app_update_service.h"
#include "ui/async/future.h"
#include "ui/async/timer.h"

namespace lumitrove::app {

enum class AppUpdateStage {
  kIdle,
  kChecking,
  kAvailable,
  kDownloading,
  kDownloaded,
  kInstalling,
  kError
};

class AppUpdateController : public ChangeNotifier,
                            public std::enable_shared_from_this<AppUpdateController> {
 public:
  // Operations keep the controller alive until they end; dispose() ends its effect.
  static std::shared_ptr<AppUpdateController> Create(std::unique_ptr<AppUpdateService> service);

  // Restores the preferences once, then checks when a check is due.
  ui::Future<void> Initialize();
  void SetForeground(bool value);
  void HandleAppResumed();
  // Joins the running check when there is one; `force` checks even when none is due and makes
  // the check report its outcome in message().
  ui::Future<void> CheckForUpdates(bool force = false);
  ui::Future<void> Download();
  ui::Future<void> Install();
  // Postpones the update for a day, unless it is mandatory.
  void Dismiss();
  // The one action of the update card: download, install or check again.
  void HandlePrimaryAction();
  void Dispose();

  std::string CurrentVersionLabel() const;

  const std::optional<AppUpdateInfo>& info() const { return info_; }
  const std::optional<AppVersion>& current_version() const { return current_version_; }
  AppUpdateStage stage() const { return stage_; }
  double progress() const { return progress_; }
  // The card's status line.
  const std::optional<std::string>& detail() const { return detail_; }
  // The result line of the last check, for the profile tab.
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& package_path() const { return package_path_; }
  bool postponed() const { return postponed_; }
  bool foreground() const { return foreground_; }
  bool ManualCheck() const { return manual_check_; }
  const std::optional<int64_t>& LaterVersionCode() const { return later_version_code_; }
  const std::optional<Instant>& LaterUntil() const { return later_until_; }
  const std::optional<Instant>& NextCheckAt() const { return next_check_at_; }
  bool CheckScheduled() const { return timer_.is_active(); }

  // The preferences text as it would be written now.
  std::string PreferencesText() const;

 private:
  explicit AppUpdateController(std::unique_ptr<AppUpdateService> service)
      : service_(std::move(service)) {}

  // checking, downloading and installing exclude one another and every new operation.
  bool busy() const;
  bool PostponedNow(const AppUpdateInfo& info) const;
  void Notify();
  void StartCheck(bool force);
  ui::Future<void> RunCheck(ui::Completer<void> done);
  ui::Future<void> Check();
  ui::Future<void> Prepare();
  ui::Future<void> RunRestore(ui::Completer<void> done);
  ui::Future<void> RestorePreferences();
  // Queues a write of the current preferences behind the previous one; the future ends when it
  // has been written or has failed.
  ui::Future<void> PersistPreferences();
  ui::Future<void> WritePreferences(ui::Future<void> previous, std::string text,
                                    ui::Completer<void> done);
  void ScheduleNextCheck();

  std::unique_ptr<AppUpdateService> service_;
  std::optional<AppUpdateInfo> info_;
  std::optional<AppVersion> current_version_;
  AppUpdateStage stage_ = AppUpdateStage::kIdle;
  double progress_ = 0;
  std::optional<std::string> detail_;
  std::optional<std::string> message_;
  std::optional<std::string> package_path_;
  bool postponed_ = false;
  bool disposed_ = false;
  bool foreground_ = true;
  bool manual_check_ = false;
  std::optional<int64_t> later_version_code_;
  std::optional<Instant> later_until_;
  std::optional<Instant> next_check_at_;
  ui::Timer timer_;
  // Pending operations are completers, not the coroutines themselves: the coroutines hold the
  // controller, so holding them here would keep both alive for good.
  std::optional<ui::Completer<void>> prepared_;
  std::optional<ui::Completer<void>> pending_check_;
  ui::Future<void> persist_chain_ = ui::MakeReadyFuture();
  // An installUpdate call is in flight: the broker is still installing or asking for consent.
  bool installing_now_ = false;
};

}  // namespace lumitrove::app
