#include "app/screens/update/app_update_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/app_update_preferences.h"
#include "app/core/json_readers.h"
#include "app/core/native_platform.h"
#include "app/core/unicode_text.h"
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

Instant Now() {
  return std::chrono::floor<std::chrono::microseconds>(ui::CurrentClock().WallNow());
}

std::string AvailableMessage(const AppUpdateInfo& info) {
  return "Доступно обновление до " + info.versionName;
}

}  // namespace

std::shared_ptr<AppUpdateController> AppUpdateController::Create(
    std::unique_ptr<AppUpdateService> service) {
  return std::shared_ptr<AppUpdateController>(new AppUpdateController(std::move(service)));
}

bool AppUpdateController::busy() const {
  return stage_ == AppUpdateStage::checking || stage_ == AppUpdateStage::downloading ||
         stage_ == AppUpdateStage::installing;
}

bool AppUpdateController::PostponedNow(const AppUpdateInfo& info) const {
  return laterVersionCode_ == info.versionCode && laterUntil_ && Now() < *laterUntil_;
}

void AppUpdateController::Notify() {
  if (!disposed_) NotifyListeners();
}

std::string AppUpdateController::currentVersionLabel() const {
  const std::string name = currentVersion_ ? Trim(currentVersion_->versionName) : "";
  return name.empty() ? "Версия недоступна" : "Версия " + name;
}

ui::Future<void> AppUpdateController::initialize() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_ || !service_->canCheckOnThisPlatform()) co_return;
  co_await prepare();
  if (disposed_) co_return;
  co_await checkForUpdates();
}

void AppUpdateController::setForeground(bool value) {
  foreground_ = value;
  scheduleNextCheck();
}

void AppUpdateController::handleAppResumed() {
  if (disposed_) return;
  foreground_ = true;
  if (stage_ == AppUpdateStage::installing) {
    // The installer's consent dialog takes the focus away and gives it back while the broker
    // is still installing; only the call's own answer moves the stage on then.
    if (installing_now_) return;
    stage_ = AppUpdateStage::downloaded;
    detail_ = "Установка не завершена. Нажмите «Установить», чтобы повторить";
    Notify();
    scheduleNextCheck();
    return;
  }
  StartCheck(false);
}

ui::Future<void> AppUpdateController::checkForUpdates(bool force) {
  if (disposed_) return ui::MakeReadyFuture();
  StartCheck(force);
  return pendingCheck_ ? pendingCheck_->future() : ui::MakeReadyFuture();
}

void AppUpdateController::StartCheck(bool force) {
  if (disposed_) return;
  if (force) {
    manualCheck_ = true;
    message_ = kChecking;
    Notify();
  }
  if (pendingCheck_) return;  // a forced call joins the running check, which then reports
  ui::Completer<void> done;
  pendingCheck_ = done;
  ui::Spawn(RunCheck(done));
}

ui::Future<void> AppUpdateController::RunCheck(ui::Completer<void> done) {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  co_await check();
  if (pendingCheck_ == done) pendingCheck_.reset();
  manualCheck_ = false;
  done.Complete();
}

ui::Future<void> AppUpdateController::check() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_) co_return;
  if (!service_->canCheckOnThisPlatform()) {
    if (manualCheck_) {
      message_ = "Проверка обновлений недоступна на этой платформе";
      Notify();
    }
    co_return;
  }
  co_await prepare();
  if (disposed_ || busy()) co_return;
  if (postponed_ && info_ && !PostponedNow(*info_)) {
    postponed_ = false;
    Notify();
  }
  if (!manualCheck_ && nextCheckAt_ && *nextCheckAt_ > Now()) {
    scheduleNextCheck();
    co_return;
  }

  timer_.Cancel();
  const AppUpdateStage before = stage_;
  stage_ = AppUpdateStage::checking;
  if (manualCheck_) message_ = kChecking;
  Notify();

  bool completed = false;
  try {
    ui::Future<std::optional<AppUpdateInfo>> checking =
        ui::Timeout(service_->checkForUpdate(), kCheckTimeout);
    const std::optional<AppUpdateInfo> found = co_await std::move(checking);
    if (disposed_) co_return;
    if (!currentVersion_) {
      try {
        ui::Future<AppVersion> reading = ui::Timeout(service_->currentVersion(), kVersionTimeout);
        currentVersion_ = co_await std::move(reading);
      } catch (const std::exception&) {
        // The label stays "unavailable"; the check itself has its answer.
      }
      if (disposed_) co_return;
    }
    if (!found) {
      info_.reset();
      detail_.reset();
      apkPath_.reset();
      progress_ = 0;
      stage_ = AppUpdateStage::idle;
      message_ = kUpToDate;
    } else {
      // The package already on disk is still the one to install when the version and its
      // checksum are unchanged.
      const bool package_fits = apkPath_ && info_ && info_->versionCode == found->versionCode &&
                                info_->sha256 == found->sha256;
      info_ = found;
      if (package_fits) {
        stage_ = AppUpdateStage::downloaded;
        detail_ = kFileReady;
      } else {
        stage_ = AppUpdateStage::available;
        detail_ = found->summary();
        progress_ = 0;
        apkPath_.reset();
      }
      postponed_ = found->mandatory || manualCheck_ ? false : PostponedNow(*found);
      message_ = AvailableMessage(*found);
    }
    co_await persistPreferences();
    completed = true;
  } catch (const std::exception&) {
    completed = false;
  }
  if (disposed_) co_return;
  if (!completed) {
    if (apkPath_) {
      stage_ = AppUpdateStage::downloaded;
    } else if (!info_) {
      stage_ = AppUpdateStage::idle;
    } else {
      stage_ = before == AppUpdateStage::error ? AppUpdateStage::error : AppUpdateStage::available;
    }
  }
  // A forced call may have joined meanwhile: it hears the outcome too.
  if (manualCheck_) {
    if (!completed) {
      message_ = kCheckFailed;
    } else if (info_) {
      message_ = AvailableMessage(*info_);
      postponed_ = false;
    } else {
      message_ = kUpToDate;
    }
  }
  nextCheckAt_ = Now() + (completed ? std::chrono::microseconds(kNextCheckAfterSuccess)
                                    : std::chrono::microseconds(kNextCheckAfterFailure));
  Notify();
  scheduleNextCheck();
}

void AppUpdateController::scheduleNextCheck() {
  timer_.Cancel();
  std::optional<Instant> due = nextCheckAt_;
  if (postponed_ && info_ && laterUntil_ && (!due || *laterUntil_ < *due)) due = laterUntil_;
  if (disposed_ || !foreground_ || !due || busy() || !service_->canCheckOnThisPlatform()) return;
  const auto left = std::max(*due - Now(), std::chrono::microseconds(0));
  std::weak_ptr<AppUpdateController> weak = weak_from_this();
  timer_ = ui::Timer::OneShot(left, [weak] {
    if (std::shared_ptr<AppUpdateController> controller = weak.lock()) {
      controller->timer_ = ui::Timer();
      controller->StartCheck(false);
    }
  });
}

ui::Future<void> AppUpdateController::prepare() {
  if (!prepared_) {
    ui::Completer<void> done;
    prepared_ = done;
    ui::Spawn(RunRestore(done));
  }
  return prepared_->future();
}

ui::Future<void> AppUpdateController::RunRestore(ui::Completer<void> done) {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  co_await restorePreferences();
  done.Complete();
}

ui::Future<void> AppUpdateController::restorePreferences() {
  try {
    ui::Future<AppVersion> reading = ui::Timeout(service_->currentVersion(), kVersionTimeout);
    currentVersion_ = co_await std::move(reading);
  } catch (const std::exception&) {
    // Restoring a package needs the installed version; without it nothing is restored.
  }
  if (disposed_) co_return;
  const std::string text = co_await service_->readUpdatePreferences();
  if (disposed_) co_return;
  const std::optional<AppUpdatePreferences> stored = AppUpdatePreferences::FromText(text);
  if (!stored) {
    Notify();
    co_return;
  }
  laterVersionCode_ = stored->laterVersionCode;
  laterUntil_ = stored->laterUntil;
  const std::optional<AppUpdateDownload>& download = stored->download;
  if (download && currentVersion_ && currentVersion_->versionCode < download->info.versionCode) {
    ui::Future<bool> verifying =
        service_->verifyDownloadedUpdate(download->info, download->apkPath);
    const bool intact = co_await std::move(verifying);
    if (disposed_) co_return;
    if (intact) {
      info_ = download->info;
      apkPath_ = download->apkPath;
      progress_ = 1;
      stage_ = AppUpdateStage::downloaded;
      detail_ = kFileReady;
      postponed_ = download->info.mandatory ? false : PostponedNow(download->info);
    }
  }
  Notify();
}

std::string AppUpdateController::PreferencesText() const {
  const AppUpdatePreferences preferences{
      .laterVersionCode = laterVersionCode_,
      .laterUntil = laterUntil_,
      .download =
          apkPath_ && info_ ? std::optional(AppUpdateDownload{*apkPath_, *info_}) : std::nullopt,
  };
  return preferences.ToText();
}

ui::Future<void> AppUpdateController::persistPreferences() {
  ui::Completer<void> done;
  ui::Future<void> previous = persistChain_;
  persistChain_ = done.future();
  ui::Spawn(WritePreferences(std::move(previous), PreferencesText(), done));
  return done.future();
}

ui::Future<void> AppUpdateController::WritePreferences(ui::Future<void> previous, std::string text,
                                                       ui::Completer<void> done) {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  co_await previous;
  try {
    co_await service_->writeUpdatePreferences(std::move(text));
  } catch (const std::exception&) {
    // A lost write costs at most a postponement or a restored package after a restart.
  }
  done.Complete();
}

ui::Future<void> AppUpdateController::download() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_ || !info_ || busy()) co_return;
  const AppUpdateInfo info = *info_;
  stage_ = AppUpdateStage::downloading;
  progress_ = 0;
  const std::optional<std::string> size = info.sizeLabel();
  detail_ = size ? "Загружаем deb-пакет · " + *size : "Загружаем deb-пакет";
  Notify();

  std::weak_ptr<AppUpdateController> weak = weak_from_this();
  auto on_progress = [weak](double value) {
    std::shared_ptr<AppUpdateController> controller = weak.lock();
    if (!controller || controller->disposed_) return;
    controller->progress_ = std::clamp(value, 0.0, 1.0);
    controller->Notify();
  };
  std::optional<std::string> failure;
  try {
    const std::string path = co_await service_->downloadUpdate(info, on_progress);
    if (disposed_) co_return;
    apkPath_ = path;
    stage_ = AppUpdateStage::downloaded;
    progress_ = 1;
    detail_ = "Файл скачан. Нажмите «Установить»";
    co_await persistPreferences();
  } catch (const AppUpdateException& e) {
    failure = e.message();
  } catch (const std::exception&) {
    failure = kDownloadFailedText;
  }
  if (disposed_) co_return;
  if (failure) {
    stage_ = AppUpdateStage::error;
    detail_ = failure;
  }
  Notify();
  scheduleNextCheck();
}

ui::Future<void> AppUpdateController::install() {
  const std::shared_ptr<AppUpdateController> self = shared_from_this();
  if (disposed_ || busy()) co_return;
  if (!apkPath_ || apkPath_->empty()) {
    stage_ = AppUpdateStage::error;
    detail_ = "Сначала скачайте обновление";
    Notify();
    co_return;
  }
  const std::string path = *apkPath_;
  stage_ = AppUpdateStage::installing;
  detail_ = "Проверяем файл и открываем установщик " + std::string(lumitrovePlatformLabel());
  Notify();

  if (info_ && info_->sha256 && !info_->sha256->empty()) {
    const bool intact = co_await service_->verifyDownloadedUpdate(*info_, path);
    if (disposed_) co_return;
    if (!intact) {
      // Forgotten, so that the user fetches it again.
      apkPath_.reset();
      stage_ = AppUpdateStage::error;
      detail_ = "Скачанный файл недоступен или изменён. Скачайте обновление заново";
      co_await persistPreferences();
      Notify();
      scheduleNextCheck();
      co_return;
    }
  }

  std::optional<std::string> failure;
  installing_now_ = true;
  try {
    co_await service_->installUpdate(path);
  } catch (const AppUpdateException& e) {
    failure = e.message();
  } catch (const std::exception&) {
    failure = std::string(lumitrovePlatformLabel()) + " не открыл установщик. Повторите попытку";
  }
  installing_now_ = false;
  if (disposed_) co_return;
  if (failure) {
    stage_ = AppUpdateStage::error;
    detail_ = failure;
  } else {
    detail_ = "Установщик открыт. Завершите обновление";
  }
  Notify();
  scheduleNextCheck();
}

void AppUpdateController::dismiss() {
  if (disposed_ || (info_ && info_->mandatory) || busy()) return;
  laterVersionCode_ = info_ ? std::optional<int64_t>(info_->versionCode) : std::nullopt;
  laterUntil_ = Now() + std::chrono::microseconds(kPostponement);
  postponed_ = true;
  static_cast<void>(persistPreferences());  // not awaited; the writes still leave in order
  Notify();
}

void AppUpdateController::handlePrimaryAction() {
  if (disposed_) return;
  switch (stage_) {
    case AppUpdateStage::available:
      ui::Spawn(download());
      break;
    case AppUpdateStage::downloaded:
      ui::Spawn(install());
      break;
    case AppUpdateStage::error:
      StartCheck(true);
      break;
    default:
      break;
  }
}

void AppUpdateController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  timer_.Cancel();
  ReleaseListeners();
}

}  // namespace lumitrove::app
