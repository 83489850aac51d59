/*
 * Runs subscription syncs for a root that it reaches through RootLink, reading and saving through
 * RootLibrary. A sync claims the task slot in work_, fetches and stores the manifest, then frees
 * the slot, arms the monitor timer again and calls task_finished_. An activation occupies the same
 * slot, which keeps syncs from starting until it is given back. The object hands out no shared
 * pointer to itself, so its coroutines keep the root's hold across suspensions and the timer
 * callback locks it before touching a member.
 */
#include "app/root/subscription_syncs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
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
// The index is monitor_.preparation_attempt, clamped to 0 to 3, so the last entry serves all later
// attempts.
constexpr std::array<std::chrono::seconds, 4> kPreparationDelays = {2s, 3s, 5s, 10s};
constexpr auto kLongPreparation = 60s;

}  // namespace

SubscriptionSyncs::SubscriptionSyncs(RootLink link, RootLibrary& library, Awg2ApiClient& api,
                                     ProgressMessage& progress, std::function<void()> task_finished)
    : link_(std::move(link)),
      library_(library),
      api_(api),
      progress_(progress),
      task_finished_(std::move(task_finished)) {}

bool SubscriptionSyncs::IsPreparing() const {
  const ClientLibrary& library = library_.library();
  return library.awg2_session &&
         library.awg2_session->IsPreparing(library_.HasManagedProfiles(), RootNow());
}

// Gives no text without an active, unexpired session. Beyond that, either a running preparation or
// a catalog count of 0 is enough for one.
std::optional<std::string> SubscriptionSyncs::PreparationMessage() const {
  const std::optional<Awg2DeviceSession>& session = library_.library().awg2_session;
  if (!session || session->status != "active") return std::nullopt;
  if (session->expires_at && *session->expires_at <= RootNow()) return std::nullopt;
  if (!IsPreparing() && session->catalog_count != 0) return std::nullopt;
  std::string text = session->PreparationMessage();
  // Whole seconds are compared: 59.9 s counts as 59 and adds nothing, 60 s adds the sentence.
  // Without a start time, which UpdateMonitoring sets, nothing is added.
  if (monitor_.preparing_since && std::chrono::floor<std::chrono::seconds>(
                                      RootNow() - *monitor_.preparing_since) >= kLongPreparation) {
    text +=
        " Подготовка занимает дольше обычного. Мы продолжаем проверять — начинать заново не "
        "нужно.";
  }
  return text;
}

// ---- monitoring ----

void SubscriptionSyncs::UpdateMonitoring() {
  const RootPhase& phase = *link_.phase;
  // Leaves the preparation state untouched, since going to the background does not end a
  // preparation; LibrarySaving clears it when the session is gone.
  if (!link_.mounted() || !phase.foreground || phase.restoring ||
      !library_.library().awg2_session) {
    monitor_.monitor_timer.Cancel();
    return;
  }
  const bool preparing = IsPreparing();
  if (preparing != monitor_.last_preparing) {
    monitor_.monitor_timer.Cancel();
    // The next preparation starts again at the 2 s delay.
    if (!preparing) monitor_.preparation_attempt = 0;
  }
  monitor_.last_preparing = preparing;
  if (preparing) {
    // Set once per preparation: later updates keep the first time, or the 60 s would never be
    // reached.
    if (!monitor_.preparing_since) monitor_.preparing_since = RootNow();
  } else {
    monitor_.preparing_since.reset();
  }
  // A running task decides again when it ends.
  if (work_.subscription_busy || monitor_.monitor_timer.is_active()) return;

  ui::Duration delay = kMonitorDelay;
  if (preparing) {
    // The service's hint is held between 2 and 30 s, with 2 s standing in when it gives none.
    const auto hint = std::chrono::seconds(std::clamp<int64_t>(
        library_.library().awg2_session->retry_after_seconds.value_or(0), 2, 30));
    // The hint can lengthen the back-off but not shorten it: with a hint of 4, successive waits
    // are 4, 4, 5 and 10 s.
    delay = std::max<ui::Duration>(
        kPreparationDelays[static_cast<size_t>(std::clamp(monitor_.preparation_attempt, 0, 3))],
        hint);
  }
  const std::weak_ptr<const void> root = link_.hold();
  monitor_.monitor_timer = ui::Timer::OneShot(delay, [this, root, preparing] {
    // The lock must come first: `this` is a plain pointer that may be used just while the root is
    // alive. The local then keeps the root for the whole callback.
    const std::shared_ptr<const void> alive = root.lock();
    if (!alive) return;
    monitor_.monitor_timer = ui::Timer();
    // Counted before the sync, so the timer armed at its end already uses the next delay.
    // `preparing` is the state at arming time.
    if (preparing) ++monitor_.preparation_attempt;
    ui::Spawn(Sync(false));
  });
}

void SubscriptionSyncs::LibrarySaving() {
  if (!library_.library().awg2_session) {
    // Text and counters are cleared before the monitoring update, which returns early without a
    // session and would leave them from the old one.
    progress_.set(std::nullopt);
    monitor_.preparation_attempt = 0;
    monitor_.preparing_since.reset();
  }
  UpdateMonitoring();
}

// ---- syncs ----

ui::Future<void> SubscriptionSyncs::Sync(bool show_success) {
  // Background syncs bypass pending_user_sync, so a refresh by the user is not answered with the
  // future of a quiet one.
  if (!show_success) return RunSubscriptionSync(false);
  // One user sync at a time.
  if (work_.pending_user_sync) return work_.pending_user_sync->future();
  ui::Completer<void> pending;
  work_.pending_user_sync = pending;
  ui::Spawn(RunUserSync(pending));
  return pending.future();
}

ui::Future<void> SubscriptionSyncs::RunUserSync(ui::Completer<void> pending) {
  const std::shared_ptr<const void> hold = link_.hold();
  const ui::LatestOnly::Ticket generation = library_.CurrentGeneration();
  const std::optional<std::string> token = library_.SessionToken();
  auto stopped = std::make_shared<bool>(false);
  // The token and generation are read before the wait, so a refresh asked for under one session
  // cannot turn into a sync of another.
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
    // The sync in the slot may be this one or a quiet one it was waiting for, and both are cut
    // off. During an activation sync_task is empty, so the activation runs on.
    if (work_.sync_task) {
      work_.sync_generation.Invalidate();
      FinishSubscriptionTask(work_.sync_task);
    }
    if (generation.IsLatest() && library_.SessionToken() == token) {
      link_.show_message("Сервер не ответил вовремя. Список сохранён. Попробуйте ещё раз.", true);
    }
  }
  // Compared first, so that a newer user sync's completer is not cleared.
  if (work_.pending_user_sync == pending) work_.pending_user_sync.reset();
  pending.Complete();
}

ui::Future<void> SubscriptionSyncs::WaitThenRefreshSubscription(ui::LatestOnly::Ticket generation,
                                                                std::optional<std::string> token,
                                                                std::shared_ptr<bool> stopped) {
  const std::shared_ptr<const void> hold = link_.hold();
  const auto current = [&] {
    return generation.IsLatest() && token && library_.SessionToken() == token;
  };
  while (current() && !*stopped && work_.subscription_busy && work_.subscription_task) {
    ui::Future<void> running = work_.subscription_task->future();
    co_await std::move(running);
  }
  // After the time limit `stopped` is set, so a wait that ends late starts no sync.
  if (!current() || *stopped) co_return;
  ui::Future<void> sync = RunSubscriptionSync(true);
  co_await std::move(sync);
}

ui::Future<void> SubscriptionSyncs::RunSubscriptionSync(bool show) {
  const std::shared_ptr<const void> hold = link_.hold();
  // A sync that meets a running task is dropped, not queued. For the timer's syncs this loses
  // nothing lasting, as the end of that task updates the monitoring.
  if (!library_.library().awg2_session || work_.subscription_busy) co_return;
  ui::Completer<void> task;
  work_.subscription_task = task;
  work_.sync_task = task;
  // Makes the tickets of earlier syncs stale, so at most the newest sync shows its outcome.
  const ui::LatestOnly::Ticket generation = work_.sync_generation.Next();
  const std::function<bool()> current = [generation] { return generation.IsLatest(); };
  work_.subscription_busy = true;
  link_.notify();

  int64_t count = 0;
  std::exception_ptr failure;
  try {
    ui::Future<int64_t> applying =
        FetchAndApplyManifest(*library_.library().awg2_session, /*retry_transient=*/show, current);
    count = co_await std::move(applying);
  } catch (...) {
    failure = std::current_exception();
  }
  if (show && current()) {
    if (!failure) {
      link_.show_message("Список серверов обновлён: " + std::to_string(count), false);
    } else if (std::optional<std::string> text = FailureText(
                   failure, "Обновление не применено: последняя рабочая конфигурация сохранена.",
                   "Не удалось обновить список серверов. Повторите позже.")) {
      link_.show_message(*text, true);
    }
  }
  // Quiet syncs refresh the text too; a sync cut off by the time limit does not.
  if (current()) progress_.set(PreparationMessage());
  FinishSubscriptionTask(task);
}

void SubscriptionSyncs::FinishSubscriptionTask(std::optional<ui::Completer<void>> expected) {
  // A sync that was cut off gets here late with its own completer, while the slot is empty or
  // belongs to another task, and must leave both alone. An empty `expected` ends whatever runs.
  if (expected && work_.subscription_task != expected) return;  // a newer task runs
  std::optional<ui::Completer<void>> finished =
      std::exchange(work_.subscription_task, std::nullopt);
  if (work_.sync_task && work_.sync_task == finished) work_.sync_task.reset();
  if (finished && !finished->is_completed()) finished->Complete();
  if (!link_.mounted()) return;
  work_.subscription_busy = false;
  link_.notify();
  UpdateMonitoring();
  // Called last, when the slot is free and busy is false, so the callback can start an activation
  // right away.
  task_finished_();
}

ui::Future<int64_t> SubscriptionSyncs::FetchAndApplyManifest(
    Awg2DeviceSession session, bool retry_transient, std::function<bool()> should_continue) {
  const std::shared_ptr<const void> hold = link_.hold();
  const ui::LatestOnly::Ticket generation = library_.CurrentGeneration();
  const std::weak_ptr<const void> root = hold;
  const std::string token = session.device_token;
  // True while the library generation, the root, the token and the caller's own condition all
  // hold. It is asked again after waits, since any of them can change there.
  const std::function<bool()> current = [this, root, generation, token, should_continue] {
    if (!generation.IsLatest()) return false;
    const std::shared_ptr<const void> alive = root.lock();
    return alive && library_.SessionToken() == token && (!should_continue || should_continue());
  };

  Awg2Manifest manifest;
  for (int retries = 0;; ++retries) {
    if (!current()) throw CancelledError();
    std::optional<Awg2ApiException> failure;
    try {
      ui::Future<Awg2Manifest> fetching = api_.Manifest(token);
      manifest = co_await std::move(fetching);
      break;
    } catch (const Awg2ApiException& e) {
      failure = e;
    }
    const bool revoked = failure->error() == "unauthorized" || failure->StatusCode() == 401;
    // Without the check of current(), the mark could be written over a library that already
    // belongs to another session.
    if ((revoked || failure->error() == "subscription_inactive") && current()) {
      // Stored before the error is reported, so the screens show it at once.
      ClientLibrary marked = library_.library().CopyWith(
          {.awg2_session = session.CopyWith(revoked ? "unauthorized" : "inactive")});
      try {
        ui::Future<void> saving = library_.Save(std::move(marked));
        co_await std::move(saving);
      } catch (const std::exception&) {
        // The service's error is the one to report.
      }
    }
    // Quiet syncs pass false and give up at the first failure; the monitor timer brings the next
    // try.
    if (!retry_transient || retries >= 2 || !failure->IsTransient()) throw *failure;
    if (!current()) throw CancelledError();
    ui::Future<void> pause = ui::Sleep(retries == 0 ? 400ms : 800ms);
    co_await std::move(pause);
  }
  if (!current()) throw CancelledError();

  // One configuration that does not parse rejects the whole manifest: nothing is saved.
  ClientLibrary next = LibraryWithManifest(library_.library(), session, manifest, RootNow());
  ui::Future<void> saving = library_.Save(std::move(next), current);
  co_await std::move(saving);
  if (!current()) throw CancelledError();
  co_return static_cast<int64_t>(manifest.profiles.size());
}

// Call it with no task running. A completer replaced here would no longer match in
// FinishSubscriptionTask, and those waiting on it would not be released.
void SubscriptionSyncs::StartActivationTask() {
  work_.subscription_task = ui::Completer<void>();
  work_.subscription_busy = true;
}

std::optional<ui::Future<void>> SubscriptionSyncs::RunningTask() const {
  if (!work_.subscription_task) return std::nullopt;
  return work_.subscription_task->future();
}

void SubscriptionSyncs::Dispose() {
  monitor_.monitor_timer.Cancel();
  work_.sync_generation.Stop();
  // The slot keeps its completer, so a flow that ends later still finds it; the completed check
  // there prevents a second completion.
  if (work_.subscription_task && !work_.subscription_task->is_completed()) {
    work_.subscription_task->Complete();
  }
}

}  // namespace lumitrove::app
