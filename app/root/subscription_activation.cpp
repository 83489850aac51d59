/*
 * Turns a subscription code into a stored session and a fetched server manifest, one activation at
 * a time. A received code is queued or reported; reporting calls ActivateSubscription, which joins
 * the same code's run, waits for other work or starts a new run. The run's outcome reaches every
 * caller through one shared future. A ticket of the library's generation, taken at the start, is
 * checked again between the steps, so work begun for an older generation ends in CancelledError.
 */
#include "app/root/app_root_controller.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/root/root_common.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

void AppRootController::ReceiveActivationCode(std::string code) {
  // That activation is already running.
  if (!mounted() || (activation_.in_flight && activation_.in_flight->activation_code == code))
    return;
  // If B and then C arrive while A runs, C replaces B. A repeat of A has already returned above
  // and leaves the queue as it is.
  if (phase_.restoring || subscription_.subscription_busy) {
    activation_.queued_activation_code = std::move(code);  // only the latest waits
    return;
  }
  ui::Spawn(ReportActivation(std::move(code)));
}

// Started detached, so failures end here as a message. When FailureText gives no text, the failure
// stays silent.
ui::Future<void> AppRootController::ReportActivation(std::string code) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  std::exception_ptr failure;
  try {
    ui::Future<void> activating = ActivateSubscription(std::move(code));
    co_await std::move(activating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (std::optional<std::string> text =
          FailureText(failure, "Сервер вернул некорректную конфигурацию. Повторите загрузку.",
                      "Не удалось добавить подписку. Повторите попытку.")) {
    ShowMessage(*text, true);
  }
}

ui::Future<void> AppRootController::ActivateSubscription(std::string code) {
  // This comes before the busy check: a running activation makes the root busy itself, and a
  // repeat of its code would otherwise wait and then activate a second time.
  if (activation_.in_flight && activation_.in_flight->activation_code == code) {
    return activation_.in_flight->activation_future;
  }
  if (subscription_.subscription_busy) {
    return WaitThenActivate(std::move(code), library_generation_.Current());
  }
  ui::Completer<void> result;
  // Registered before the run is spawned, so a request made from then on finds it and joins.
  activation_.in_flight =
      InFlightActivation{.activation_code = code, .activation_future = result.future()};
  ui::Spawn(RunActivation(std::move(code), result));
  return result.future();
}

ui::Future<void> AppRootController::RunActivation(std::string code, ui::Completer<void> result) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  std::exception_ptr failure;
  try {
    ui::Future<void> activation = PerformActivation(code);
    co_await std::move(activation);
  } catch (...) {
    failure = std::current_exception();
  }
  // The code alone can't identify the entry, since a newer run may use the same one; the future
  // can. Clearing it before completing the result lets a resumed waiter start afresh instead of
  // joining a finished run.
  if (activation_.in_flight && activation_.in_flight->activation_code == code &&
      activation_.in_flight->activation_future == result.future()) {
    activation_.in_flight.reset();
  }
  if (failure) {
    result.CompleteError(failure);
  } else {
    result.Complete();
  }
}

ui::Future<void> AppRootController::WaitThenActivate(std::string code,
                                                     ui::LatestOnly::Ticket generation) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (subscription_.subscription_task) {
    ui::Future<void> running = subscription_.subscription_task->future();
    co_await std::move(running);
  }
  // The ticket dates from before the wait. Going back through ActivateSubscription repeats its
  // checks, so of two waiters with the same code the second can join the first.
  if (!generation.IsLatest()) throw CancelledError();
  ui::Future<void> activation = ActivateSubscription(std::move(code));
  co_await std::move(activation);
}

ui::Future<void> AppRootController::PerformActivation(std::string code) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const ui::LatestOnly::Ticket generation = library_generation_.Current();
  std::weak_ptr<AppRootController> weak = weak_from_this();
  const std::function<bool()> current = [generation] { return generation.IsLatest(); };
  // Set before the first suspension, so that requests arriving meanwhile find the root busy and
  // have a task to wait for.
  subscription_.subscription_task = ui::Completer<void>();
  subscription_.subscription_busy = true;
  // The import screen stays the root while a first activation runs.
  if (library_.profiles.empty() && !library_.awg2_session) activation_.first_activation = true;
  Notify();
  progress_message_->set("Подключаем подписку…");

  std::exception_ptr failure;
  try {
    Awg2DeviceSession session;
    const std::optional<CachedActivation>& cached = activation_.cached_activation;
    // The code alone is not enough: the generation and the device token must match too, or a
    // remembered success would be applied to a different session.
    const bool reuse = library_.awg2_session && cached && cached->cached_activation_code == code &&
                       cached->cached_activation_generation == generation &&
                       SessionToken() == cached->cached_activation_session.device_token;
    if (reuse) {
      // The same code again, with its session still here: only the manifest is fetched.
      session = *library_.awg2_session;
    } else {
      ui::Future<DeviceIdentity> reading = device_identity_.Read();
      const DeviceIdentity identity = co_await std::move(reading);
      if (!current()) throw CancelledError();
      // The notice holds the root weakly, so a pending request doesn't keep it alive, and it stays
      // quiet once the generation has moved on.
      Awg2ActivationRequest request{
          .app_version = identity.app_version,
          .code = code,
          .device_name = identity.name,
          .installation_id = identity.id,
          .retry_notice =
              [weak, current] {
                std::shared_ptr<AppRootController> root = weak.lock();
                if (root && current()) {
                  root->progress_message_->set(
                      "Сервис пока не ответил. Повторяем подключение автоматически…");
                }
              },
          .should_continue = current};
      ui::Future<Awg2ActivationResult> activating = api_.Activate(std::move(request));
      const Awg2ActivationResult activated = co_await std::move(activating);
      if (!current()) throw CancelledError();
      // Remembered before the manifest is fetched, so if only that step fails, the same code can
      // skip the activation request next time.
      activation_.cached_activation =
          CachedActivation{.cached_activation_code = code,
                           .cached_activation_session = activated.session,
                           .cached_activation_generation = generation};
      session = activated.session;
    }

    // The session has to be in the library first, because FetchActivationManifest compares its
    // token with the current one and reads the session from there.
    ui::Future<void> saving = Save(library_.CopyWith({.awg2_session = session}));
    co_await std::move(saving);
    if (!current()) throw CancelledError();
    progress_message_->set("Загружаем серверы…");

    bool loading = false;
    std::exception_ptr manifest_failure;
    try {
      ui::Future<int64_t> fetching = FetchActivationManifest(session, generation);
      const int64_t count = co_await std::move(fetching);
      loading = IsPreparingSubscription();
      // With a count of 0 and a catalog count of 0 the plain success text is shown; with a catalog
      // count of 5 the preparing state decides.
      if (count == 0 && library_.awg2_session && library_.awg2_session->catalog_count == 0) {
        loading = false;  // the service has no servers to prepare
      }
    } catch (const Awg2ApiException& e) {
      // The session is already saved, so a transient failure still counts as an added
      // subscription.
      if (e.IsTransient()) {
        loading = true;  // the monitoring fetches it when the service answers again
      } else {
        manifest_failure = std::current_exception();
      }
    } catch (...) {
      manifest_failure = std::current_exception();
    }
    if (manifest_failure) std::rethrow_exception(manifest_failure);

    // The token check also catches a session that was replaced within the same generation.
    if (!current() || SessionToken() != session.device_token) throw CancelledError();
    activation_.first_activation = false;
    Notify();
    ShowMessage(loading
                    ? "Подписка добавлена. Серверы загружаются — список обновится автоматически."
                    : "Подписка добавлена");
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and failure alike, which is why the error is held until the task is
  // finished; rethrowing earlier would leave the root busy.
  if (mounted()) progress_message_->set(PreparationMessage());
  FinishSubscriptionTask(std::nullopt);
  if (failure) std::rethrow_exception(failure);
}

ui::Future<int64_t> AppRootController::FetchActivationManifest(Awg2DeviceSession session,
                                                               ui::LatestOnly::Ticket generation) {
  // The passed session only proves that the subscription is still the same; the fetch uses the
  // library's current copy.
  if (!generation.IsLatest() || SessionToken() != session.device_token) {
    throw CancelledError();
  }
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<int64_t> applying =
      FetchAndApplyManifest(*library_.awg2_session, /*retry_transient=*/false, {});
  co_return co_await std::move(applying);
}

}  // namespace lumitrove::app
