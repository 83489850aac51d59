/*
 * Carries subscription codes through activation: it obtains a device session, saves it in the
 * library and has the syncs fetch the manifest. Activations share the syncs' busy state, so a
 * different code waits for the running task while the same code joins its future. Receive keeps
 * one code aside when the root is occupied, and StartQueued runs it later. The library's
 * generation ticket ties each run to the subscription state it began with, and a held reference
 * keeps the root alive across suspensions.
 */
#include "app/root/subscription_activations.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/root/root_common.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

SubscriptionActivations::SubscriptionActivations(ui::BinaryMessenger& messenger, RootLink link,
                                                 RootLibrary& library, SubscriptionSyncs& syncs,
                                                 Awg2ApiClient& api, ProgressMessage& progress)
    : link_(std::move(link)),
      library_(library),
      syncs_(syncs),
      api_(api),
      progress_(progress),
      device_identity_(messenger) {}

// The entry in flight is left alone: its own run clears it and still has to complete the future
// that callers wait on.
void SubscriptionActivations::Forget() {
  state_.queued_activation_code.reset();
  state_.cached_activation.reset();
  state_.first_activation = false;
}

void SubscriptionActivations::Receive(std::string code) {
  // That activation is already running.
  if (!link_.mounted() || (state_.in_flight && state_.in_flight->activation_code == code)) return;
  // Only one slot exists, so a later code overwrites the waiting one. Activate, in contrast, lets
  // its caller wait.
  if (link_.phase->restoring || syncs_.busy()) {
    state_.queued_activation_code = std::move(code);  // only the latest waits
    return;
  }
  ui::Spawn(Report(std::move(code)));
}

std::optional<std::string> SubscriptionActivations::TakeQueuedCode() {
  // The exchange empties the slot as it reads it, so a queued code is handed out once.
  return std::exchange(state_.queued_activation_code, std::nullopt);
}

void SubscriptionActivations::StartQueued() {
  // If the syncs are busy again by now, the code is not put back in the queue; Activate makes it
  // wait.
  if (std::optional<std::string> code = TakeQueuedCode()) ui::Spawn(Report(*code));
}

// Catches what Activate throws, since callers that spawn this have nobody to receive an error. An
// empty FailureText means there is nothing to show.
ui::Future<void> SubscriptionActivations::Report(std::string code) {
  const std::shared_ptr<const void> hold = link_.hold();
  std::exception_ptr failure;
  try {
    ui::Future<void> activating = Activate(std::move(code));
    co_await std::move(activating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (std::optional<std::string> text =
          FailureText(failure, "Сервер вернул некорректную конфигурацию. Повторите загрузку.",
                      "Не удалось добавить подписку. Повторите попытку.")) {
    link_.show_message(*text, true);
  }
}

ui::Future<void> SubscriptionActivations::Activate(std::string code) {
  // Checked before busy(), because the activation in flight occupies the syncs itself and its own
  // repeat would be sent to wait.
  if (state_.in_flight && state_.in_flight->activation_code == code) {
    return state_.in_flight->activation_future;
  }
  if (syncs_.busy()) return WaitThenActivate(std::move(code), library_.CurrentGeneration());
  ui::Completer<void> result;
  // The entry and the spawned run share one completer, so whoever joins gets the same outcome as
  // the first caller.
  state_.in_flight =
      InFlightActivation{.activation_code = code, .activation_future = result.future()};
  ui::Spawn(RunActivation(std::move(code), result));
  return result.future();
}

ui::Future<void> SubscriptionActivations::RunActivation(std::string code,
                                                        ui::Completer<void> result) {
  const std::shared_ptr<const void> hold = link_.hold();
  std::exception_ptr failure;
  try {
    ui::Future<void> activation = PerformActivation(code);
    co_await std::move(activation);
  } catch (...) {
    failure = std::current_exception();
  }
  // Comparing the future as well protects a newer entry for the same code. The entry goes before
  // the result completes, so that a waiter which retries at once gets a new run.
  if (state_.in_flight && state_.in_flight->activation_code == code &&
      state_.in_flight->activation_future == result.future()) {
    state_.in_flight.reset();
  }
  if (failure) {
    result.CompleteError(failure);
  } else {
    result.Complete();
  }
}

ui::Future<void> SubscriptionActivations::WaitThenActivate(std::string code,
                                                           ui::LatestOnly::Ticket generation) {
  const std::shared_ptr<const void> hold = link_.hold();
  if (std::optional<ui::Future<void>> running = syncs_.RunningTask()) {
    co_await std::move(*running);
  }
  // A removal during the wait makes the ticket stale, and the code must not bring the subscription
  // back.
  if (!generation.IsLatest()) throw CancelledError();
  ui::Future<void> activation = Activate(std::move(code));
  co_await std::move(activation);
}

ui::Future<void> SubscriptionActivations::PerformActivation(std::string code) {
  const std::shared_ptr<const void> hold = link_.hold();
  const ui::LatestOnly::Ticket generation = library_.CurrentGeneration();
  const std::weak_ptr<const void> root = hold;
  const std::function<bool()> current = [generation] { return generation.IsLatest(); };
  // Marks the syncs as occupied before anything is awaited; FinishActivationTask at the end is the
  // counterpart and must be reached on every path.
  syncs_.StartActivationTask();
  // The import screen stays the root while a first activation runs.
  const ClientLibrary& library = library_.library();
  if (library.profiles.empty() && !library.awg2_session) state_.first_activation = true;
  link_.notify();
  progress_.set("Подключаем подписку…");

  std::exception_ptr failure;
  try {
    Awg2DeviceSession session;
    const std::optional<CachedActivation>& cached = state_.cached_activation;
    // Entering a code twice in a row reuses the session if it is still the library's. After a
    // removal the generation differs, and the full request runs again.
    const bool reuse = library_.library().awg2_session && cached &&
                       cached->cached_activation_code == code &&
                       cached->cached_activation_generation == generation &&
                       library_.SessionToken() == cached->cached_activation_session.device_token;
    if (reuse) {
      // The same code again, with its session still here: only the manifest is fetched.
      session = *library_.library().awg2_session;
    } else {
      ui::Future<DeviceIdentity> reading = device_identity_.Read();
      const DeviceIdentity identity = co_await std::move(reading);
      if (!current()) throw CancelledError();
      // The callback uses this object, so it first locks the root. A destroyed root or a stale
      // generation turns it into a no-op.
      Awg2ActivationRequest request{
          .app_version = identity.app_version,
          .code = code,
          .device_name = identity.name,
          .installation_id = identity.id,
          .retry_notice =
              [this, root, current] {
                const std::shared_ptr<const void> alive = root.lock();
                if (alive && current()) {
                  progress_.set("Сервис пока не ответил. Повторяем подключение автоматически…");
                }
              },
          .should_continue = current};
      ui::Future<Awg2ActivationResult> activating = api_.Activate(std::move(request));
      const Awg2ActivationResult activated = co_await std::move(activating);
      if (!current()) throw CancelledError();
      // Stored ahead of the save without risk of a false reuse: if the save rolls back, the
      // library's token no longer matches and the next attempt asks the service again.
      state_.cached_activation = CachedActivation{.cached_activation_code = code,
                                                  .cached_activation_session = activated.session,
                                                  .cached_activation_generation = generation};
      session = activated.session;
    }

    // Awaited before the manifest, which is fetched with the session found in the library.
    ui::Future<void> saving = library_.Save(library_.library().CopyWith({.awg2_session = session}));
    co_await std::move(saving);
    if (!current()) throw CancelledError();
    progress_.set("Загружаем серверы…");

    bool loading = false;
    std::exception_ptr manifest_failure;
    try {
      ui::Future<int64_t> fetching = FetchActivationManifest(session, generation);
      const int64_t count = co_await std::move(fetching);
      loading = syncs_.IsPreparing();
      // Read again after the fetch, since applying the manifest may have changed the session. A
      // count of 0 alone doesn't end the loading state; the catalog count must be 0 too.
      const std::optional<Awg2DeviceSession>& now = library_.library().awg2_session;
      if (count == 0 && now && now->catalog_count == 0) {
        loading = false;  // the service has no servers to prepare
      }
    } catch (const Awg2ApiException& e) {
      // Other errors fail the activation, but the session saved above is not taken back here.
      if (e.IsTransient()) {
        loading = true;  // the monitoring fetches it when the service answers again
      } else {
        manifest_failure = std::current_exception();
      }
    } catch (...) {
      manifest_failure = std::current_exception();
    }
    if (manifest_failure) std::rethrow_exception(manifest_failure);

    // Success is announced only if this session is still the current one after the fetch.
    if (!current() || library_.SessionToken() != session.device_token) throw CancelledError();
    state_.first_activation = false;
    link_.notify();
    link_.show_message(
        loading ? "Подписка добавлена. Серверы загружаются — список обновится автоматически."
                : "Подписка добавлена",
        false);
  } catch (...) {
    failure = std::current_exception();
  }
  // Replaces the activation's progress text whatever the outcome, then frees the syncs before the
  // failure goes on to RunActivation.
  if (link_.mounted()) progress_.set(syncs_.PreparationMessage());
  syncs_.FinishActivationTask();
  if (failure) std::rethrow_exception(failure);
}

ui::Future<int64_t> SubscriptionActivations::FetchActivationManifest(
    Awg2DeviceSession session, ui::LatestOnly::Ticket generation) {
  // A matching token is also what allows the library's session to be dereferenced below. Transient
  // errors are not retried here, because PerformActivation reports them as servers still loading.
  if (!generation.IsLatest() || library_.SessionToken() != session.device_token) {
    throw CancelledError();
  }
  const std::shared_ptr<const void> hold = link_.hold();
  ui::Future<int64_t> applying =
      syncs_.FetchAndApplyManifest(*library_.library().awg2_session, /*retry_transient=*/false, {});
  co_return co_await std::move(applying);
}

}  // namespace lumitrove::app
