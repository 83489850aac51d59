#include "app/root/app_root_controller.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "app/root/manifest_library.h"
#include "app/root/root_common.h"
#include "ui/async/sleep.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kUserSyncLimit = 20s;
constexpr auto kMonitorDelay = 30s;
constexpr std::array<std::chrono::seconds, 4> kPreparationDelays = {2s, 3s, 5s, 10s};
constexpr auto kLongPreparation = 60s;

}  // namespace

bool AppRootController::isPreparingSubscription() const {
  return library_.awg2Session && library_.awg2Session->isPreparing(hasManagedProfiles(), RootNow());
}

std::optional<std::string> AppRootController::preparationMessage() const {
  const std::optional<Awg2DeviceSession>& session = library_.awg2Session;
  if (!session || session->status != "active") return std::nullopt;
  if (session->expiresAt && *session->expiresAt <= RootNow()) return std::nullopt;
  if (!isPreparingSubscription() && session->catalogCount != 0) return std::nullopt;
  std::string text = session->preparationMessage();
  if (monitor_.preparingSince && std::chrono::floor<std::chrono::seconds>(
                                     RootNow() - *monitor_.preparingSince) >= kLongPreparation) {
    text +=
        " Подготовка занимает дольше обычного. Мы продолжаем проверять — начинать заново не "
        "нужно.";
  }
  return text;
}

// ---- monitoring ----

void AppRootController::updateSubscriptionMonitoring() {
  if (!mounted() || !phase_.foreground || phase_.restoring || !library_.awg2Session) {
    monitor_.monitorTimer.Cancel();
    return;
  }
  const bool preparing = isPreparingSubscription();
  if (preparing != monitor_.lastPreparing) {
    monitor_.monitorTimer.Cancel();
    if (!preparing) monitor_.preparationAttempt = 0;
  }
  monitor_.lastPreparing = preparing;
  if (preparing) {
    if (!monitor_.preparingSince) monitor_.preparingSince = RootNow();
  } else {
    monitor_.preparingSince.reset();
  }
  // A running task decides again when it ends.
  if (subscription_.subscriptionBusy || monitor_.monitorTimer.is_active()) return;

  ui::Duration delay = kMonitorDelay;
  if (preparing) {
    const auto hint = std::chrono::seconds(
        std::clamp<int64_t>(library_.awg2Session->retryAfterSeconds.value_or(0), 2, 30));
    delay = std::max<ui::Duration>(
        kPreparationDelays[static_cast<size_t>(std::clamp(monitor_.preparationAttempt, 0, 3))],
        hint);
  }
  std::weak_ptr<AppRootController> weak = weak_from_this();
  monitor_.monitorTimer = ui::Timer::OneShot(delay, [weak, preparing] {
    std::shared_ptr<AppRootController> root = weak.lock();
    if (!root) return;
    root->monitor_.monitorTimer = ui::Timer();
    if (preparing) ++root->monitor_.preparationAttempt;
    ui::Spawn(root->syncSubscription(false));
  });
}

// ---- syncs ----

ui::Future<void> AppRootController::syncSubscription(bool showSuccess) {
  if (!showSuccess) return runSubscriptionSync(false);
  // One user sync at a time.
  if (subscription_.pendingUserSync) return subscription_.pendingUserSync->future();
  ui::Completer<void> pending;
  subscription_.pendingUserSync = pending;
  ui::Spawn(RunUserSync(pending));
  return pending.future();
}

ui::Future<void> AppRootController::RunUserSync(ui::Completer<void> pending) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const ui::LatestOnly::Ticket generation = libraryGeneration_.Current();
  const std::optional<std::string> token = SessionToken();
  auto stopped = std::make_shared<bool>(false);
  ui::Future<void> work = waitThenRefreshSubscription(generation, token, stopped);
  bool timed_out = false;
  try {
    ui::Future<void> limited = ui::Timeout(std::move(work), kUserSyncLimit);
    co_await std::move(limited);
  } catch (const ui::TimeoutError&) {
    timed_out = true;
  } catch (const std::exception&) {
    // The sync shows its own failures.
  }
  if (timed_out) {
    // The late result is neither shown nor used: its sync generation is gone.
    *stopped = true;
    if (subscription_.syncTask) {
      subscription_.syncGeneration.Invalidate();
      finishSubscriptionTask(subscription_.syncTask);
    }
    if (generation.IsLatest() && SessionToken() == token) {
      showMessage("Сервер не ответил вовремя. Список сохранён. Попробуйте ещё раз.", true);
    }
  }
  if (subscription_.pendingUserSync == pending) subscription_.pendingUserSync.reset();
  pending.Complete();
}

ui::Future<void> AppRootController::waitThenRefreshSubscription(ui::LatestOnly::Ticket generation,
                                                                std::optional<std::string> token,
                                                                std::shared_ptr<bool> stopped) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const auto current = [&] { return generation.IsLatest() && token && SessionToken() == token; };
  while (current() && !*stopped && subscription_.subscriptionBusy &&
         subscription_.subscriptionTask) {
    ui::Future<void> running = subscription_.subscriptionTask->future();
    co_await std::move(running);
  }
  if (!current() || *stopped) co_return;
  ui::Future<void> sync = runSubscriptionSync(true);
  co_await std::move(sync);
}

ui::Future<void> AppRootController::runSubscriptionSync(bool show) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (!library_.awg2Session || subscription_.subscriptionBusy) co_return;
  ui::Completer<void> task;
  subscription_.subscriptionTask = task;
  subscription_.syncTask = task;
  const ui::LatestOnly::Ticket generation = subscription_.syncGeneration.Next();
  const std::function<bool()> current = [generation] { return generation.IsLatest(); };
  subscription_.subscriptionBusy = true;
  Notify();

  int64_t count = 0;
  std::exception_ptr failure;
  try {
    ui::Future<int64_t> applying =
        fetchAndApplyManifest(*library_.awg2Session, /*retryTransient=*/show, current);
    count = co_await std::move(applying);
  } catch (...) {
    failure = std::current_exception();
  }
  if (show && current()) {
    if (!failure) {
      showMessage("Список серверов обновлён: " + std::to_string(count));
    } else if (std::optional<std::string> text = FailureText(
                   failure, "Обновление не применено: последняя рабочая конфигурация сохранена.",
                   "Не удалось обновить список серверов. Повторите позже.")) {
      showMessage(*text, true);
    }
  }
  if (current()) progressMessage_->set(preparationMessage());
  finishSubscriptionTask(task);
}

void AppRootController::finishSubscriptionTask(std::optional<ui::Completer<void>> expected) {
  if (expected && subscription_.subscriptionTask != expected) return;  // a newer task runs
  std::optional<ui::Completer<void>> finished =
      std::exchange(subscription_.subscriptionTask, std::nullopt);
  if (subscription_.syncTask && subscription_.syncTask == finished) subscription_.syncTask.reset();
  if (finished && !finished->is_completed()) finished->Complete();
  if (!mounted()) return;
  subscription_.subscriptionBusy = false;
  Notify();
  updateSubscriptionMonitoring();
  if (std::optional<std::string> code =
          std::exchange(activation_.queuedActivationCode, std::nullopt)) {
    ui::Spawn(reportActivation(*code));
  }
}

ui::Future<int64_t> AppRootController::fetchAndApplyManifest(Awg2DeviceSession session,
                                                             bool retryTransient,
                                                             std::function<bool()> shouldContinue) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const ui::LatestOnly::Ticket generation = libraryGeneration_.Current();
  std::weak_ptr<AppRootController> weak = weak_from_this();
  const std::string token = session.deviceToken;
  const std::function<bool()> current = [weak, generation, token, shouldContinue] {
    if (!generation.IsLatest()) return false;
    std::shared_ptr<AppRootController> root = weak.lock();
    return root && root->SessionToken() == token && (!shouldContinue || shouldContinue());
  };

  Awg2Manifest manifest;
  for (int retries = 0;; ++retries) {
    if (!current()) throw CancelledError();
    std::optional<Awg2ApiException> failure;
    try {
      ui::Future<Awg2Manifest> fetching = api_.manifest(token);
      manifest = co_await std::move(fetching);
      break;
    } catch (const Awg2ApiException& e) {
      failure = e;
    }
    const bool revoked = failure->error() == "unauthorized" || failure->statusCode() == 401;
    if ((revoked || failure->error() == "subscription_inactive") && current()) {
      // Stored before the error is reported, so the screens show it at once.
      ClientLibrary marked = library_.copyWith(
          {.awg2Session = session.copyWith(revoked ? "unauthorized" : "inactive")});
      try {
        ui::Future<void> saving = save(std::move(marked));
        co_await std::move(saving);
      } catch (const std::exception&) {
        // The service's error is the one to report.
      }
    }
    if (!retryTransient || retries >= 2 || !failure->isTransient()) throw *failure;
    if (!current()) throw CancelledError();
    ui::Future<void> pause = ui::Sleep(retries == 0 ? 400ms : 800ms);
    co_await std::move(pause);
  }
  if (!current()) throw CancelledError();

  // One configuration that does not parse rejects the whole manifest: nothing is saved.
  ClientLibrary next = LibraryWithManifest(library_, session, manifest, RootNow());
  ui::Future<void> saving = save(std::move(next), current);
  co_await std::move(saving);
  if (!current()) throw CancelledError();
  co_return static_cast<int64_t>(manifest.profiles.size());
}

}  // namespace lumitrove::app
