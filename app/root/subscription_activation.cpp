#include "app/root/app_root_controller.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/root/root_common.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

void AppRootController::receiveActivationCode(std::string code) {
  // That activation is already running.
  if (!mounted() || (activation_.in_flight && activation_.in_flight->activationCode == code))
    return;
  if (phase_.restoring || subscription_.subscriptionBusy) {
    activation_.queuedActivationCode = std::move(code);  // only the latest waits
    return;
  }
  ui::Spawn(reportActivation(std::move(code)));
}

ui::Future<void> AppRootController::reportActivation(std::string code) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  std::exception_ptr failure;
  try {
    ui::Future<void> activating = activateSubscription(std::move(code));
    co_await std::move(activating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (std::optional<std::string> text =
          FailureText(failure, "Сервер вернул некорректную конфигурацию. Повторите загрузку.",
                      "Не удалось добавить подписку. Повторите попытку.")) {
    showMessage(*text, true);
  }
}

ui::Future<void> AppRootController::activateSubscription(std::string code) {
  if (activation_.in_flight && activation_.in_flight->activationCode == code) {
    return activation_.in_flight->activationFuture;
  }
  if (subscription_.subscriptionBusy) {
    return waitThenActivate(std::move(code), libraryGeneration_.Current());
  }
  ui::Completer<void> result;
  activation_.in_flight =
      InFlightActivation{.activationCode = code, .activationFuture = result.future()};
  ui::Spawn(RunActivation(std::move(code), result));
  return result.future();
}

ui::Future<void> AppRootController::RunActivation(std::string code, ui::Completer<void> result) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  std::exception_ptr failure;
  try {
    ui::Future<void> activation = performActivation(code);
    co_await std::move(activation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (activation_.in_flight && activation_.in_flight->activationCode == code &&
      activation_.in_flight->activationFuture == result.future()) {
    activation_.in_flight.reset();
  }
  if (failure) {
    result.CompleteError(failure);
  } else {
    result.Complete();
  }
}

ui::Future<void> AppRootController::waitThenActivate(std::string code,
                                                     ui::LatestOnly::Ticket generation) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (subscription_.subscriptionTask) {
    ui::Future<void> running = subscription_.subscriptionTask->future();
    co_await std::move(running);
  }
  if (!generation.IsLatest()) throw CancelledError();
  ui::Future<void> activation = activateSubscription(std::move(code));
  co_await std::move(activation);
}

ui::Future<void> AppRootController::performActivation(std::string code) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const ui::LatestOnly::Ticket generation = libraryGeneration_.Current();
  std::weak_ptr<AppRootController> weak = weak_from_this();
  const std::function<bool()> current = [generation] { return generation.IsLatest(); };
  subscription_.subscriptionTask = ui::Completer<void>();
  subscription_.subscriptionBusy = true;
  // The import screen stays the root while a first activation runs.
  if (library_.profiles.empty() && !library_.awg2Session) activation_.firstActivation = true;
  Notify();
  progressMessage_->set("Подключаем подписку…");

  std::exception_ptr failure;
  try {
    Awg2DeviceSession session;
    const std::optional<CachedActivation>& cached = activation_.cached_activation;
    const bool reuse = library_.awg2Session && cached && cached->cachedActivationCode == code &&
                       cached->cachedActivationGeneration == generation &&
                       SessionToken() == cached->cachedActivationSession.deviceToken;
    if (reuse) {
      // The same code again, with its session still here: only the manifest is fetched.
      session = *library_.awg2Session;
    } else {
      ui::Future<DeviceIdentity> reading = deviceIdentity_.read();
      const DeviceIdentity identity = co_await std::move(reading);
      if (!current()) throw CancelledError();
      Awg2ActivationRequest request{
          .appVersion = identity.appVersion,
          .code = code,
          .device_name = identity.name,
          .installation_id = identity.id,
          .retry_notice =
              [weak, current] {
                std::shared_ptr<AppRootController> root = weak.lock();
                if (root && current()) {
                  root->progressMessage_->set(
                      "Сервис пока не ответил. Повторяем подключение автоматически…");
                }
              },
          .shouldContinue = current};
      ui::Future<Awg2ActivationResult> activating = api_.activate(std::move(request));
      const Awg2ActivationResult activated = co_await std::move(activating);
      if (!current()) throw CancelledError();
      activation_.cached_activation = CachedActivation{.cachedActivationCode = code,
                                                       .cachedActivationSession = activated.session,
                                                       .cachedActivationGeneration = generation};
      session = activated.session;
    }

    ui::Future<void> saving = save(library_.copyWith({.awg2Session = session}));
    co_await std::move(saving);
    if (!current()) throw CancelledError();
    progressMessage_->set("Загружаем серверы…");

    bool loading = false;
    std::exception_ptr manifest_failure;
    try {
      ui::Future<int64_t> fetching = fetchActivationManifest(session, generation);
      const int64_t count = co_await std::move(fetching);
      loading = isPreparingSubscription();
      if (count == 0 && library_.awg2Session && library_.awg2Session->catalogCount == 0) {
        loading = false;  // the service has no servers to prepare
      }
    } catch (const Awg2ApiException& e) {
      if (e.isTransient()) {
        loading = true;  // the monitoring fetches it when the service answers again
      } else {
        manifest_failure = std::current_exception();
      }
    } catch (...) {
      manifest_failure = std::current_exception();
    }
    if (manifest_failure) std::rethrow_exception(manifest_failure);

    if (!current() || SessionToken() != session.deviceToken) throw CancelledError();
    activation_.firstActivation = false;
    Notify();
    showMessage(loading
                    ? "Подписка добавлена. Серверы загружаются — список обновится автоматически."
                    : "Подписка добавлена");
  } catch (...) {
    failure = std::current_exception();
  }
  if (mounted()) progressMessage_->set(preparationMessage());
  finishSubscriptionTask(std::nullopt);
  if (failure) std::rethrow_exception(failure);
}

ui::Future<int64_t> AppRootController::fetchActivationManifest(Awg2DeviceSession session,
                                                               ui::LatestOnly::Ticket generation) {
  if (!generation.IsLatest() || SessionToken() != session.deviceToken) {
    throw CancelledError();
  }
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<int64_t> applying =
      fetchAndApplyManifest(*library_.awg2Session, /*retryTransient=*/false, {});
  co_return co_await std::move(applying);
}

}  // namespace lumitrove::app
