/*
 * Moves the update card from stage to stage: checks the feed, downloads a package, hands it to the
 * installer, and carries a postponement and a downloaded package over a restart. A check goes
 * through StartCheck, RunCheck and Check, which waits for the one restore of the preferences
 * before it reads the stage or the due time. Check, Download and Install share stage_, info_ and
 * package_path_, and busy() keeps them apart. Dispose cancels no running operation; code that
 * resumes after a wait tests disposed_ and stops. ScheduleNextCheck sets no timer while busy()
 * holds, so an operation calls it after it has changed the stage.
 */
#include "app/screens/update/app_update_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/gateways/native_platform.h"
#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/update/app_update_preferences.h"
#include "ui/async/scheduler.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kCheckTimeout = 60s;
constexpr auto kVersionTimeout = 5s;
constexpr auto kNextCheckAfterSuccess = 4h;
constexpr auto kNextCheckAfterFailure = 5min;
constexpr auto kPostponement = 24h;

constexpr char kUpToDate[] = "У вас последняя версия";
constexpr char kCheckFailed[] = "Не удалось проверить обновления. Проверьте интернет и повторите";
constexpr char kChecking[] = "Проверяем обновления…";
constexpr char kFileReady[] = "Файл проверен и готов к установке";

// Rounds down to whole microseconds, the unit in which due times and the postponement are computed
// here. The clock is the scheduler's, so virtual time moves them too.
Instant Now() {
  return std::chrono::floor<std::chrono::microseconds>(ui::CurrentClock().WallNow());
}

std::string AvailableMessage(const AppUpdateInfo& info) {
  return "Доступно обновление до " + info.version_name;
}

}  // namespace

std::shared_ptr<AppUpdateController> AppUpdateController::Create(
    std::unique_ptr<AppUpdateService> service) {
  return std::shared_ptr<AppUpdateController>(new AppUpdateController(std::move(service)));
}

// A successful Install leaves the stage at kInstalling, so this stays true after the call has
// returned, until HandleAppResumed moves the stage on.
bool AppUpdateController::busy() const {
  return stage_ == AppUpdateStage::kChecking || stage_ == AppUpdateStage::kDownloading ||
         stage_ == AppUpdateStage::kInstalling;
}

// A postponement belongs to one version code: with 63 postponed, 64 is shown at once. The end is
// exclusive, so a check timed for exactly later_until_ already finds the update due to be shown.
bool AppUpdateController::PostponedNow(const AppUpdateInfo& info) const {
  return later_version_code_ == info.version_code && later_until_ && Now() < *later_until_;
}

void AppUpdateController::Notify() {
  if (!disposed_) NotifyListeners();
}

std::string AppUpdateController::CurrentVersionLabel() const {
  const std::string name = current_version_ ? Trim(current_version_->version_name) : "";
  return name.empty() ? "Версия недоступна" : "Версия " + name;
}

ui::Future<void> AppUpdateController::Initialize() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_ || !service_->CanCheckOnThisPlatform()) co_return;
  co_await Prepare();
  if (disposed_) co_return;
  co_await CheckForUpdates();
}

// Going to the background cancels the timer. On return an overdue check gets a delay of zero
// instead of being skipped.
void AppUpdateController::SetForeground(bool value) {
  foreground_ = value;
  ScheduleNextCheck();
}

void AppUpdateController::HandleAppResumed() {
  if (disposed_) return;
  foreground_ = true;
  if (stage_ == AppUpdateStage::kInstalling) {
    // The installer's consent dialog takes the focus away and gives it back while the broker
    // is still installing; only the call's own answer moves the stage on then.
    if (installing_now_) return;
    // The stage has to leave kInstalling first, because ScheduleNextCheck sets no timer while
    // busy() holds.
    stage_ = AppUpdateStage::kDownloaded;
    detail_ = "Установка не завершена. Нажмите «Установить», чтобы повторить";
    Notify();
    ScheduleNextCheck();
    return;
  }
  // Not forced: when the next check is not due yet, Check only sets the timer again.
  StartCheck(false);
}

ui::Future<void> AppUpdateController::CheckForUpdates(bool force) {
  if (disposed_) return ui::MakeReadyFuture();
  StartCheck(force);
  // The check may already have ended inside StartCheck and cleared pending_check_; then there is
  // nothing left to wait for.
  return pending_check_ ? pending_check_->future() : ui::MakeReadyFuture();
}

void AppUpdateController::StartCheck(bool force) {
  if (disposed_) return;
  // The flag is set before the test for a running check, because Check reads manual_check_ again
  // after its waits. A call that joins late still gets its report.
  if (force) {
    manual_check_ = true;
    message_ = kChecking;
    Notify();
  }
  if (pending_check_) return;  // a forced call joins the running check, which then reports
  ui::Completer<void> done;
  // Stored before Spawn, since the coroutine runs at once up to its first wait and clears this
  // field when it ends.
  pending_check_ = done;
  ui::Spawn(RunCheck(done));
}

ui::Future<void> AppUpdateController::RunCheck(ui::Completer<void> done) {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  co_await Check();
  // Cleared before the completer fires, so that a waiter asking for another check starts a new one
  // and does not join the finished one. The manual flag likewise lasts for one check only.
  if (pending_check_ == done) pending_check_.reset();
  manual_check_ = false;
  done.Complete();
}

// Ends without a fetch while a download or an installation runs, or when an automatic check is not
// due. A failed or timed-out fetch is not passed on to the caller; it shows in the stage, in the
// message of a manual check and in the shorter wait of 5 minutes.
ui::Future<void> AppUpdateController::Check() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_) co_return;
  if (!service_->CanCheckOnThisPlatform()) {
    if (manual_check_) {
      message_ = "Проверка обновлений недоступна на этой платформе";
      Notify();
    }
    co_return;
  }
  co_await Prepare();
  if (disposed_ || busy()) co_return;
  // Comes before the due test, so that an expired postponement shows the update even when no fetch
  // is due.
  if (postponed_ && info_ && !PostponedNow(*info_)) {
    postponed_ = false;
    Notify();
  }
  if (!manual_check_ && next_check_at_ && *next_check_at_ > Now()) {
    ScheduleNextCheck();
    co_return;
  }

  timer_.Cancel();
  const AppUpdateStage before = stage_;
  stage_ = AppUpdateStage::kChecking;
  if (manual_check_) message_ = kChecking;
  Notify();

  bool completed = false;
  try {
    ui::Future<std::optional<AppUpdateInfo>> checking =
        ui::Timeout(service_->CheckForUpdate(), kCheckTimeout);
    const std::optional<AppUpdateInfo> found = co_await std::move(checking);
    if (disposed_) co_return;
    if (!current_version_) {
      try {
        ui::Future<AppVersion> reading = ui::Timeout(service_->CurrentVersion(), kVersionTimeout);
        current_version_ = co_await std::move(reading);
      } catch (const std::exception&) {
        // The label stays "unavailable"; the check itself has its answer.
      }
      if (disposed_) co_return;
    }
    if (!found) {
      info_.reset();
      detail_.reset();
      package_path_.reset();
      progress_ = 0;
      stage_ = AppUpdateStage::kIdle;
      message_ = kUpToDate;
    } else {
      // The package already on disk is still the one to install when the version and its
      // checksum are unchanged.
      const bool package_fits = package_path_ && info_ &&
                                info_->version_code == found->version_code &&
                                info_->sha256 == found->sha256;
      // Assigned only after package_fits has compared the old info with the new one; earlier, the
      // comparison would be of the manifest with itself.
      info_ = found;
      if (package_fits) {
        stage_ = AppUpdateStage::kDownloaded;
        detail_ = kFileReady;
      } else {
        stage_ = AppUpdateStage::kAvailable;
        detail_ = found->summary();
        progress_ = 0;
        package_path_.reset();
      }
      postponed_ = found->mandatory || manual_check_ ? false : PostponedNow(*found);
      message_ = AvailableMessage(*found);
    }
    // The new stage reaches the listeners through the Notify after this wait. A failed write does
    // not fail the check, since WritePreferences catches it.
    co_await PersistPreferences();
    completed = true;
  } catch (const std::exception&) {
    completed = false;
  }
  if (disposed_) co_return;
  // The stage must leave kChecking after a failure too, or busy() would block every later
  // operation. It returns to what is still held: a package gives kDownloaded, a known update
  // kAvailable, or kError if the check began there, and nothing gives kIdle.
  if (!completed) {
    if (package_path_) {
      stage_ = AppUpdateStage::kDownloaded;
    } else if (!info_) {
      stage_ = AppUpdateStage::kIdle;
    } else {
      stage_ =
          before == AppUpdateStage::kError ? AppUpdateStage::kError : AppUpdateStage::kAvailable;
    }
  }
  // A forced call may have joined meanwhile: it hears the outcome too.
  if (manual_check_) {
    if (!completed) {
      message_ = kCheckFailed;
    } else if (info_) {
      message_ = AvailableMessage(*info_);
      // The call may have joined during the preferences write, after postponed_ was computed for
      // an automatic check.
      postponed_ = false;
    } else {
      message_ = kUpToDate;
    }
  }
  next_check_at_ = Now() + (completed ? std::chrono::microseconds(kNextCheckAfterSuccess)
                                      : std::chrono::microseconds(kNextCheckAfterFailure));
  Notify();
  ScheduleNextCheck();
}

// Replaces the timer with one for the earlier of the next check and the end of the postponement.
// With a check due at 14:00 and a postponement until 12:00 it wakes at 12:00; Check then shows the
// update, finds no fetch due and sets the timer for 14:00.
void AppUpdateController::ScheduleNextCheck() {
  timer_.Cancel();
  std::optional<Instant> due = next_check_at_;
  if (postponed_ && info_ && later_until_ && (!due || *later_until_ < *due)) due = later_until_;
  if (disposed_ || !foreground_ || !due || busy() || !service_->CanCheckOnThisPlatform()) return;
  const auto left = std::max(*due - Now(), std::chrono::microseconds(0));
  // A weak pointer, so that a waiting timer does not keep the controller alive for hours.
  std::weak_ptr<AppUpdateController> weak = weak_from_this();
  timer_ = ui::Timer::OneShot(left, [weak] {
    if (std::shared_ptr<AppUpdateController> controller = weak.lock()) {
      // The fired timer is dropped before the check starts, because the check may put a new one in
      // its place.
      controller->timer_ = ui::Timer();
      controller->StartCheck(false);
    }
  });
}

// The first call starts the restore and later calls share its future. A second restore would
// overwrite newer state with what was stored.
ui::Future<void> AppUpdateController::Prepare() {
  if (!prepared_) {
    ui::Completer<void> done;
    prepared_ = done;
    ui::Spawn(RunRestore(done));
  }
  return prepared_->future();
}

ui::Future<void> AppUpdateController::RunRestore(ui::Completer<void> done) {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  co_await RestorePreferences();
  done.Complete();
}

// Takes over the stored postponement even when the installed version is unknown. A package needs
// more: it must be newer than the installed version and its file must still verify, so a stored 63
// is restored over 62 but not over 63.
ui::Future<void> AppUpdateController::RestorePreferences() {
  try {
    ui::Future<AppVersion> reading = ui::Timeout(service_->CurrentVersion(), kVersionTimeout);
    current_version_ = co_await std::move(reading);
  } catch (const std::exception&) {
    // Restoring a package needs the installed version; without it nothing is restored.
  }
  if (disposed_) co_return;
  const std::string text = co_await service_->ReadUpdatePreferences();
  if (disposed_) co_return;
  const std::optional<AppUpdatePreferences> stored = AppUpdatePreferences::FromText(text);
  if (!stored) {
    Notify();
    co_return;
  }
  later_version_code_ = stored->later_version_code;
  later_until_ = stored->later_until;
  const std::optional<AppUpdateDownload>& download = stored->download;
  if (download && current_version_ &&
      current_version_->version_code < download->info.version_code) {
    ui::Future<bool> verifying =
        service_->VerifyDownloadedUpdate(download->info, download->package_path);
    const bool intact = co_await std::move(verifying);
    if (disposed_) co_return;
    if (intact) {
      // The next successful check compares its manifest with this info to decide whether the
      // package still fits.
      info_ = download->info;
      package_path_ = download->package_path;
      progress_ = 1;
      stage_ = AppUpdateStage::kDownloaded;
      detail_ = kFileReady;
      postponed_ = download->info.mandatory ? false : PostponedNow(download->info);
    }
  }
  Notify();
}

std::string AppUpdateController::PreferencesText() const {
  const AppUpdatePreferences preferences{
      .later_version_code = later_version_code_,
      .later_until = later_until_,
      .download = package_path_ && info_ ? std::optional(AppUpdateDownload{*package_path_, *info_})
                                         : std::nullopt,
  };
  return preferences.ToText();
}

// The text is built at the call, so each write carries the state of that moment and not of its
// turn. The chain's tail is replaced before the write starts, which makes the next call wait for
// this one.
ui::Future<void> AppUpdateController::PersistPreferences() {
  ui::Completer<void> done;
  ui::Future<void> previous = persist_chain_;
  persist_chain_ = done.future();
  ui::Spawn(WritePreferences(std::move(previous), PreferencesText(), done));
  return done.future();
}

ui::Future<void> AppUpdateController::WritePreferences(ui::Future<void> previous, std::string text,
                                                       ui::Completer<void> done) {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  co_await previous;
  try {
    co_await service_->WriteUpdatePreferences(std::move(text));
  } catch (const std::exception&) {
    // A lost write costs at most a postponement or a restored package after a restart.
  }
  // Completed after a failed write as well; otherwise every later write would wait for it forever.
  done.Complete();
}

ui::Future<void> AppUpdateController::Download() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_ || !info_ || busy()) co_return;
  const AppUpdateInfo info = *info_;
  stage_ = AppUpdateStage::kDownloading;
  progress_ = 0;
  const std::optional<std::string> size = info.SizeLabel();
  detail_ = size ? "Загружаем deb-пакет · " + *size : "Загружаем deb-пакет";
  Notify();

  std::weak_ptr<AppUpdateController> weak = weak_from_this();
  // The callback holds the controller weakly and tests disposed_, so late progress changes
  // nothing.
  auto on_progress = [weak](double value) {
    std::shared_ptr<AppUpdateController> controller = weak.lock();
    if (!controller || controller->disposed_) return;
    controller->progress_ = std::clamp(value, 0.0, 1.0);
    controller->Notify();
  };
  std::optional<std::string> failure;
  try {
    const std::string path = co_await service_->DownloadUpdate(info, on_progress);
    if (disposed_) co_return;
    package_path_ = path;
    stage_ = AppUpdateStage::kDownloaded;
    progress_ = 1;
    detail_ = "Файл скачан. Нажмите «Установить»";
    co_await PersistPreferences();
  } catch (const AppUpdateException& e) {
    failure = e.message();
  } catch (const std::exception&) {
    failure = kDownloadFailedText;
  }
  if (disposed_) co_return;
  if (failure) {
    stage_ = AppUpdateStage::kError;
    detail_ = failure;
  }
  Notify();
  ScheduleNextCheck();
}

ui::Future<void> AppUpdateController::Install() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_ || busy()) co_return;
  if (!package_path_ || package_path_->empty()) {
    stage_ = AppUpdateStage::kError;
    detail_ = "Сначала скачайте обновление";
    Notify();
    co_return;
  }
  const std::string path = *package_path_;
  stage_ = AppUpdateStage::kInstalling;
  detail_ = "Проверяем файл и открываем установщик " + std::string(LumitrovePlatformLabel());
  Notify();

  // The file may have changed on disk since it was downloaded or restored, so its checksum is
  // compared again just before the installer gets it.
  if (info_ && info_->sha256 && !info_->sha256->empty()) {
    const bool intact = co_await service_->VerifyDownloadedUpdate(*info_, path);
    if (disposed_) co_return;
    if (!intact) {
      // Forgotten, so that the user fetches it again.
      package_path_.reset();
      stage_ = AppUpdateStage::kError;
      detail_ = "Скачанный файл недоступен или изменён. Скачайте обновление заново";
      co_await PersistPreferences();
      Notify();
      ScheduleNextCheck();
      co_return;
    }
  }

  std::optional<std::string> failure;
  installing_now_ = true;
  try {
    co_await service_->InstallUpdate(path);
  } catch (const AppUpdateException& e) {
    failure = e.message();
  } catch (const std::exception&) {
    failure = std::string(LumitrovePlatformLabel()) + " не открыл установщик. Повторите попытку";
  }
  installing_now_ = false;
  if (disposed_) co_return;
  if (failure) {
    stage_ = AppUpdateStage::kError;
    detail_ = failure;
  } else {
    // The stage stays kInstalling and no check is scheduled, since the installer may still be
    // open; the user's return to the application ends this state.
    detail_ = "Установщик открыт. Завершите обновление";
  }
  Notify();
  ScheduleNextCheck();
}

void AppUpdateController::Dismiss() {
  if (disposed_ || (info_ && info_->mandatory) || busy()) return;
  // With no known update the code is left empty, which PostponedNow matches to no version.
  later_version_code_ = info_ ? std::optional<int64_t>(info_->version_code) : std::nullopt;
  later_until_ = Now() + std::chrono::microseconds(kPostponement);
  postponed_ = true;
  static_cast<void>(PersistPreferences());  // not awaited; the writes still leave in order
  Notify();
}

void AppUpdateController::HandlePrimaryAction() {
  if (disposed_) return;
  switch (stage_) {
    case AppUpdateStage::kAvailable:
      ui::Spawn(Download());
      break;
    case AppUpdateStage::kDownloaded:
      ui::Spawn(Install());
      break;
    // An error leads to a forced check and not to a repeat of the failed step; its result decides
    // whether a download or an installation is offered next.
    case AppUpdateStage::kError:
      StartCheck(true);
      break;
    default:
      break;
  }
}

// Pending completers are left to the operations that own them, which still complete them, so
// callers already waiting are not stranded.
void AppUpdateController::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  timer_.Cancel();
  ReleaseListeners();
}

}  // namespace lumitrove::app
