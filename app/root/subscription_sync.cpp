/*
 * Keeps the stored server list in step with the service. A one-shot timer or a user's refresh
 * starts a sync, which claims the single subscription task, fetches the manifest, saves the
 * library built from it and gives the task back; giving it back arms the timer again. The library
 * generation and the session token together tell a flow whether the session it began with still
 * holds, while the sync generation tells a sync whether it may still report. The coroutines here
 * hold a shared pointer to the controller, so it stays alive across their suspensions.
 */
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
// Picked by the number of background syncs already started in this preparation; from the fourth on
// the delay stays at 10 s.
constexpr std::array<std::chrono::seconds, 4> kPreparationDelays = {2s, 3s, 5s, 10s};
constexpr auto kLongPreparation = 60s;

}  // namespace

bool AppRootController::IsPreparingSubscription() const {
  return library_.awg2_session &&
         library_.awg2_session->IsPreparing(HasManagedProfiles(), RootNow());
}

std::optional<std::string> AppRootController::PreparationMessage() const {
  const std::optional<Awg2DeviceSession>& session = library_.awg2_session;
  if (!session || session->status != "active") return std::nullopt;
  // An expiry equal to the current time already counts as past, and a session without an expiry
  // passes this check.
  if (session->expires_at && *session->expires_at <= RootNow()) return std::nullopt;
  // A session that is no longer preparing still gets the text while its catalog count is 0.
  if (!IsPreparingSubscription() && session->catalog_count != 0) return std::nullopt;
  std::string text = session->PreparationMessage();
  if (monitor_.preparing_since && std::chrono::floor<std::chrono::seconds>(
                                      RootNow() - *monitor_.preparing_since) >= kLongPreparation) {
    text +=
        " Подготовка занимает дольше обычного. Мы продолжаем проверять — начинать заново не "
        "нужно.";
  }
  return text;
}

// ---- monitoring ----

void AppRootController::UpdateSubscriptionMonitoring() {
  // Just the timer stops here. The attempt count and preparing_since keep their values, so a
  // return to the foreground continues the same back-off and the same 60 s measure.
  if (!mounted() || !phase_.foreground || phase_.restoring || !library_.awg2_session) {
    monitor_.monitor_timer.Cancel();
    return;
  }
  const bool preparing = IsPreparingSubscription();
  // The armed timer carries the delay of the other state: without the cancel, a preparation that
  // begins now could wait out a 30 s delay before its first check.
  if (preparing != monitor_.last_preparing) {
    monitor_.monitor_timer.Cancel();
    if (!preparing) monitor_.preparation_attempt = 0;
  }
  monitor_.last_preparing = preparing;
  if (preparing) {
    if (!monitor_.preparing_since) monitor_.preparing_since = RootNow();
  } else {
    monitor_.preparing_since.reset();
  }
  // A running task decides again when it ends.
  if (subscription_.subscription_busy || monitor_.monitor_timer.is_active()) return;

  ui::Duration delay = kMonitorDelay;
  if (preparing) {
    // A missing hint becomes 0 and is raised to 2 s; a hint of 45 is cut to 30 s.
    const auto hint = std::chrono::seconds(
        std::clamp<int64_t>(library_.awg2_session->retry_after_seconds.value_or(0), 2, 30));
    // The longer wait wins: on the first attempt a hint of 5 gives 5 s rather than 2 s, and on the
    // fourth a missing hint gives 10 s.
    delay = std::max<ui::Duration>(
        kPreparationDelays[static_cast<size_t>(std::clamp(monitor_.preparation_attempt, 0, 3))],
        hint);
  }
  // The controller owns the timer, so a shared pointer in the callback would keep the controller
  // alive until the timer fired or was cancelled.
  std::weak_ptr<AppRootController> weak = weak_from_this();
  monitor_.monitor_timer = ui::Timer::OneShot(delay, [weak, preparing] {
    std::shared_ptr<AppRootController> root = weak.lock();
    if (!root) return;
    // The slot is emptied before the sync starts, so the monitoring update at the end of the task
    // finds no active timer and can arm the next one.
    root->monitor_.monitor_timer = ui::Timer();
    if (preparing) ++root->monitor_.preparation_attempt;
    ui::Spawn(root->SyncSubscription(false));
  });
}

// ---- syncs ----

ui::Future<void> AppRootController::SyncSubscription(bool show_success) {
  // A quiet sync has no time limit and does not wait its turn: it ends at once if a task is
  // running.
  if (!show_success) return RunSubscriptionSync(false);
  // One user sync at a time.
  if (subscription_.pending_user_sync) return subscription_.pending_user_sync->future();
  ui::Completer<void> pending;
  // Stored before the flow starts. If the flow ended before Spawn returned, storing it afterwards
  // would leave a finished completer that answers later refreshes without syncing.
  subscription_.pending_user_sync = pending;
  ui::Spawn(RunUserSync(pending));
  return pending.future();
}

ui::Future<void> AppRootController::RunUserSync(ui::Completer<void> pending) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const ui::LatestOnly::Ticket generation = library_generation_.Current();
  const std::optional<std::string> token = SessionToken();
  // Shared because the waiting flow can outlast this one after a timeout and must still be able to
  // read the flag.
  auto stopped = std::make_shared<bool>(false);
  // The 20 s cover the wait for a task that is already running as well as the sync itself.
  ui::Future<void> work = WaitThenRefreshSubscription(generation, token, stopped);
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
    if (subscription_.sync_task) {
      // Invalidated before the task is finished: the late sync then fails its own check, and its
      // later call to FinishSubscriptionTask no longer matches the running task.
      subscription_.sync_generation.Invalidate();
      FinishSubscriptionTask(subscription_.sync_task);
    }
    // A user who has changed or lost the session meanwhile is not told about a sync of the old
    // one.
    if (generation.IsLatest() && SessionToken() == token) {
      ShowMessage("Сервер не ответил вовремя. Список сохранён. Попробуйте ещё раз.", true);
    }
  }
  if (subscription_.pending_user_sync == pending) subscription_.pending_user_sync.reset();
  // Reached after a timeout or a failed sync too, so callers who share this future learn that the
  // sync ended, not how.
  pending.Complete();
}

ui::Future<void> AppRootController::WaitThenRefreshSubscription(ui::LatestOnly::Ticket generation,
                                                                std::optional<std::string> token,
                                                                std::shared_ptr<bool> stopped) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const auto current = [&] { return generation.IsLatest() && token && SessionToken() == token; };
  // Checked again after each wait, because another task may have started by the time this flow
  // resumes.
  while (current() && !*stopped && subscription_.subscription_busy &&
         subscription_.subscription_task) {
    ui::Future<void> running = subscription_.subscription_task->future();
    co_await std::move(running);
  }
  if (!current() || *stopped) co_return;
  ui::Future<void> sync = RunSubscriptionSync(true);
  co_await std::move(sync);
}

ui::Future<void> AppRootController::RunSubscriptionSync(bool show) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (!library_.awg2_session || subscription_.subscription_busy) co_return;
  ui::Completer<void> task;
  subscription_.subscription_task = task;
  // The same completer in both fields marks the running task as a sync, which is what lets a
  // timeout end it.
  subscription_.sync_task = task;
  const ui::LatestOnly::Ticket generation = subscription_.sync_generation.Next();
  const std::function<bool()> current = [generation] { return generation.IsLatest(); };
  subscription_.subscription_busy = true;
  Notify();

  int64_t count = 0;
  std::exception_ptr failure;
  try {
    ui::Future<int64_t> applying =
        FetchAndApplyManifest(*library_.awg2_session, /*retry_transient=*/show, current);
    count = co_await std::move(applying);
  } catch (...) {
    // Kept instead of handled here, so that the task is given back below whatever was thrown.
    failure = std::current_exception();
  }
  if (show && current()) {
    if (!failure) {
      ShowMessage("Список серверов обновлён: " + std::to_string(count));
    } else if (std::optional<std::string> text = FailureText(
                   failure, "Обновление не применено: последняя рабочая конфигурация сохранена.",
                   "Не удалось обновить список серверов. Повторите позже.")) {
      ShowMessage(*text, true);
    }
  }
  if (current()) progress_message_->set(PreparationMessage());
  FinishSubscriptionTask(task);
}

void AppRootController::FinishSubscriptionTask(std::optional<ui::Completer<void>> expected) {
  if (expected && subscription_.subscription_task != expected) return;  // a newer task runs
  // Taken out of the field before it is completed, so a second finish with the same completer is
  // turned away by the check above.
  std::optional<ui::Completer<void>> finished =
      std::exchange(subscription_.subscription_task, std::nullopt);
  if (subscription_.sync_task && subscription_.sync_task == finished)
    subscription_.sync_task.reset();
  if (finished && !finished->is_completed()) finished->Complete();
  // Waiters are released even when the root is no longer mounted; the steps below need a mounted
  // root.
  if (!mounted()) return;
  // Cleared before the monitoring update, which arms no timer while the flag is set.
  subscription_.subscription_busy = false;
  Notify();
  UpdateSubscriptionMonitoring();
  if (std::optional<std::string> code =
          std::exchange(activation_.queued_activation_code, std::nullopt)) {
    ui::Spawn(ReportActivation(*code));
  }
}

ui::Future<int64_t> AppRootController::FetchAndApplyManifest(
    Awg2DeviceSession session, bool retry_transient, std::function<bool()> should_continue) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  // Taken before the first request, so a library change at any later wait makes the result stale.
  const ui::LatestOnly::Ticket generation = library_generation_.Current();
  std::weak_ptr<AppRootController> weak = weak_from_this();
  const std::string token = session.device_token;
  const std::function<bool()> current = [weak, generation, token, should_continue] {
    if (!generation.IsLatest()) return false;
    std::shared_ptr<AppRootController> root = weak.lock();
    return root && root->SessionToken() == token && (!should_continue || should_continue());
  };

  Awg2Manifest manifest;
  // At most three requests: the pauses are 400 ms after the first failure and 800 ms after the
  // second, and a third failure is thrown.
  for (int retries = 0;; ++retries) {
    if (!current()) throw CancelledError();
    std::optional<Awg2ApiException> failure;
    try {
      ui::Future<Awg2Manifest> fetching = api_.Manifest(token);
      manifest = co_await std::move(fetching);
      break;
    } catch (const Awg2ApiException& e) {
      // Copied out because C++ does not allow co_await inside a catch block, and the steps below
      // have to wait.
      failure = e;
    }
    const bool revoked = failure->error() == "unauthorized" || failure->StatusCode() == 401;
    if ((revoked || failure->error() == "subscription_inactive") && current()) {
      // Stored before the error is reported, so the screens show it at once.
      ClientLibrary marked = library_.CopyWith(
          {.awg2_session = session.CopyWith(revoked ? "unauthorized" : "inactive")});
      try {
        ui::Future<void> saving = Save(std::move(marked));
        co_await std::move(saving);
      } catch (const std::exception&) {
        // The service's error is the one to report.
      }
    }
    if (!retry_transient || retries >= 2 || !failure->IsTransient()) throw *failure;
    if (!current()) throw CancelledError();
    ui::Future<void> pause = ui::Sleep(retries == 0 ? 400ms : 800ms);
    co_await std::move(pause);
  }
  if (!current()) throw CancelledError();

  // One configuration that does not parse rejects the whole manifest: nothing is saved.
  ClientLibrary next = LibraryWithManifest(library_, session, manifest, RootNow());
  ui::Future<void> saving = Save(std::move(next), current);
  co_await std::move(saving);
  if (!current()) throw CancelledError();
  co_return static_cast<int64_t>(manifest.profiles.size());
}

}  // namespace lumitrove::app
