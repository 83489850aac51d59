#include "app/root/app_root_controller.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/app_errors.h"
#include "app/core/awg2_api_exception.h"
#include "app/core/awg_config_parser.h"
#include "app/core/native_platform.h"
#include "app/root/library_revision.h"
#include "ui/async/scheduler.h"
#include "ui/async/sleep.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kUserSyncLimit = 20s;
constexpr auto kDisconnectLimit = 6s;
constexpr auto kMonitorDelay = 30s;
constexpr std::array<std::chrono::seconds, 4> kPreparationDelays = {2s, 3s, 5s, 10s};
constexpr auto kLongPreparation = 60s;
constexpr auto kLocalSessionValidity = std::chrono::hours(24 * 3650);

Instant Now() {
  return std::chrono::floor<std::chrono::microseconds>(ui::CurrentClock().WallNow());
}

Awg2ApiException Cancelled() { return Awg2ApiException("request_cancelled", 0); }

std::optional<std::string> TokenOf(const std::optional<Awg2DeviceSession>& session) {
  if (!session) return std::nullopt;
  return session->deviceToken;
}

bool HasProfile(const ClientLibrary& library, const std::string& id) {
  return std::any_of(library.profiles.begin(), library.profiles.end(),
                     [&](const AwgClientProfile& p) { return p.id == id; });
}

// How a failed activation or sync is told: the service's own public text, a text for a
// configuration the application cannot take, or the flow's fallback. Nothing for work that
// was called off.
std::optional<std::string> FailureText(const std::exception_ptr& error, const char* format_text,
                                       const char* fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const Awg2ApiException& e) {
    if (e.error() == "request_cancelled") return std::nullopt;
    return e.publicMessage();
  } catch (const FormatError&) {
    return format_text;
  } catch (...) {
    return fallback;
  }
}

}  // namespace

std::shared_ptr<AppRootController> AppRootController::Create(ui::BinaryMessenger& messenger,
                                                             Options options) {
  return std::shared_ptr<AppRootController>(new AppRootController(messenger, std::move(options)));
}

AppRootController::AppRootController(ui::BinaryMessenger& messenger, Options options)
    : messenger_(messenger),
      options_(std::move(options)),
      store_(messenger),
      api_(options_.transport ? options_.transport : defaultAwg2HttpTransport(messenger),
           Awg2BaseAddress()),
      activationLinks_(messenger),
      deviceIdentity_(messenger),
      vpn_(messenger, registry_),
      gateway_(messenger, registry_) {}

void AppRootController::Notify() {
  if (mounted()) NotifyListeners();
}

void AppRootController::showMessage(const std::string& text, bool error) {
  if (mounted() && message_sink_) message_sink_(text, error);
}

void AppRootController::SetLibrary(ClientLibrary library) {
  library_ = std::move(library);
  registry_->SetLibrary(library_);
  Notify();
}

std::optional<std::string> AppRootController::SessionToken() const {
  return TokenOf(library_.awg2Session);
}

bool AppRootController::hasManagedProfiles() const {
  return std::any_of(
      library_.profiles.begin(), library_.profiles.end(),
      [](const AwgClientProfile& p) { return p.source == AwgProfileSource::subscription; });
}

bool AppRootController::isPreparingSubscription() const {
  return library_.awg2Session && library_.awg2Session->isPreparing(hasManagedProfiles(), Now());
}

bool AppRootController::ImportRootWanted() const {
  return activation_.firstActivation || (library_.profiles.empty() && !library_.awg2Session);
}

int64_t AppRootController::libraryRevision() const { return LibraryRevision(library_); }

AppSession AppRootController::localSession() const {
  const std::optional<Awg2DeviceSession>& session = library_.awg2Session;
  AppSession account;
  account.email = session && session->ownerEmail ? *session->ownerEmail : "";
  if (!account.email.empty()) {
    account.displayName = account.email;
  } else {
    account.displayName = session ? "Подписка Lumitrove" : "Локальный профиль";
  }
  account.deviceId = "local-device";
  account.deviceLabel = std::string(lumitrovePlatformLabel());
  account.apiToken = "";
  account.subscriptionExpiresAt = session && session->expiresAt
                                      ? *session->expiresAt
                                      : Now() + std::chrono::microseconds(kLocalSessionValidity);
  account.activeDeviceCount = 1;
  account.trafficLabel = "0 Б";
  return account;
}

// ---- start, lifecycle, end ----

void AppRootController::start(bool foreground) {
  phase_.foreground = foreground;
  updateController_ = AppUpdateController::Create(options_.update_service(messenger_));
  updateController_->setForeground(phase_.foreground);
  ui::Spawn(updateController_->initialize());
  std::weak_ptr<AppRootController> weak = weak_from_this();
  activationLinks_.listen([weak](std::string code) {
    if (std::shared_ptr<AppRootController> root = weak.lock()) {
      root->receiveActivationCode(std::move(code));
    }
  });
  ui::Spawn(restoreSession());
}

ui::Future<void> AppRootController::restoreSession() {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<ClientLibrary> reading = store_.read();
  ClientLibrary stored = co_await std::move(reading);
  if (!mounted()) co_return;
  accentTheme_ = AccentThemeFromName(stored.accentTheme);
  phase_.restoring = false;
  SetLibrary(std::move(stored));  // from now on the import screen or the shell
  updateSubscriptionMonitoring();
  progressMessage_->set(preparationMessage());
  co_await configurePresence();
  if (!mounted()) co_return;
  ui::Future<std::optional<std::string>> asking = activationLinks_.initialCode();
  const std::optional<std::string> launch_code = co_await std::move(asking);
  if (!mounted()) co_return;
  // A code that arrived from a later launch meanwhile is newer than the launch code.
  std::optional<std::string> code = std::exchange(activation_.queuedActivationCode, std::nullopt);
  if (!code) code = launch_code;
  if (code) {
    ui::Spawn(reportActivation(*code));
  } else if (library_.awg2Session) {
    ui::Spawn(syncSubscription(false));
  }
}

void AppRootController::setForeground(bool resumed) {
  phase_.foreground = resumed;
  if (updateController_) {
    updateController_->setForeground(phase_.foreground);
    if (phase_.foreground) updateController_->handleAppResumed();
  }
  updateSubscriptionMonitoring();
  if (phase_.foreground && !phase_.restoring && mounted()) ui::Spawn(syncSubscription(false));
}

void AppRootController::dispose() {
  if (phase_.disposed) return;
  phase_.disposed = true;
  monitor_.monitorTimer.Cancel();
  activationLinks_.cancel();
  api_.close();
  progressMessage_->dispose();
  libraryGeneration_.Stop();
  subscription_.syncGeneration.Stop();
  if (subscription_.subscriptionTask && !subscription_.subscriptionTask->is_completed()) {
    subscription_.subscriptionTask->Complete();
  }
  if (updateController_) updateController_->dispose();
  ReleaseListeners();
}

// ---- the accent theme and activation codes ----

void AppRootController::setAccentTheme(AppAccentTheme theme) {
  accentTheme_ = theme;
  Notify();
  ui::Spawn(SaveTheme(library_.copyWith({.accentTheme = std::string(AccentThemeName(theme))})));
}

ui::Future<void> AppRootController::SaveTheme(ClientLibrary library) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  bool failed = false;
  try {
    ui::Future<void> saving = save(std::move(library));
    co_await std::move(saving);
  } catch (const std::exception&) {
    failed = true;
  }
  // The chosen theme stays in effect for this run.
  if (failed) showMessage("Не удалось сохранить тему. Выберите её ещё раз.", true);
}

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

// ---- saving with roll-back ----

ui::Future<void> AppRootController::save(ClientLibrary next, std::function<bool()> shouldContinue) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (!mounted()) co_return;
  const ui::LatestOnly::Ticket generation = libraryGeneration_.Current();
  const std::optional<Awg2DeviceSession> old_session = library_.awg2Session;
  std::optional<Awg2DeviceSession> removed_session;
  if (!next.awg2Session && library_.awg2Session) removed_session = library_.awg2Session;
  std::vector<AwgClientProfile> removed;
  for (const AwgClientProfile& profile : library_.profiles) {
    if (!HasProfile(next, profile.id)) removed.push_back(profile);
  }

  SetLibrary(next);
  if (!next.awg2Session) {
    progressMessage_->set(std::nullopt);
    monitor_.preparationAttempt = 0;
    monitor_.preparingSince.reset();
  }
  updateSubscriptionMonitoring();
  ui::Spawn(configurePresence());

  std::exception_ptr failure;
  try {
    ui::Future<void> storing = store_.save(next);
    co_await std::move(storing);
    if (!removed.empty()) {
      std::vector<std::string> ids;
      for (const AwgClientProfile& profile : removed) ids.push_back(profile.id);
      // A tunnel still running a removed profile must not outlive its profile.
      ui::Future<void> disconnecting =
          ui::Timeout(vpn_.disconnectProfiles(std::move(ids)), kDisconnectLimit);
      co_await std::move(disconnecting);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (!mounted() || (shouldContinue && !shouldContinue())) std::rethrow_exception(failure);

  // Roll back the removals, as far as nothing newer has replaced what they took away.
  const bool same_session =
      !library_.awg2Session || (old_session && SessionToken() == old_session->deviceToken);
  const bool same_generation = generation.IsLatest();
  ClientLibrary rolled_back = library_;
  for (const AwgClientProfile& profile : removed) {
    if (HasProfile(rolled_back, profile.id)) continue;
    if (profile.source == AwgProfileSource::manual || (same_session && same_generation)) {
      rolled_back.profiles.push_back(profile);
    }
  }
  if (!rolled_back.awg2Session && same_generation) rolled_back.awg2Session = removed_session;
  SetLibrary(rolled_back);
  updateSubscriptionMonitoring();
  ui::Spawn(configurePresence());
  try {
    ui::Future<void> storing = store_.save(rolled_back);
    co_await std::move(storing);
  } catch (const std::exception&) {
    // The user hears of the failed save below; a second failure adds nothing.
  }
  throw Awg2ApiException("storage_unavailable", 0);
}

ui::Future<void> AppRootController::configurePresence() {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const ClientLibrary library = library_;
  try {
    ui::Future<void> configuring = vpn_.configureAwg2Presence(library);
    co_await std::move(configuring);
  } catch (const std::exception&) {
    // Presence is best effort: the broker reports what it was told last.
  }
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
    if (!monitor_.preparingSince) monitor_.preparingSince = Now();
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

// ---- activation ----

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
  if (!generation.IsLatest()) throw Cancelled();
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
      if (!current()) throw Cancelled();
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
      if (!current()) throw Cancelled();
      activation_.cached_activation = CachedActivation{.cachedActivationCode = code,
                                                       .cachedActivationSession = activated.session,
                                                       .cachedActivationGeneration = generation};
      session = activated.session;
    }

    ui::Future<void> saving = save(library_.copyWith({.awg2Session = session}));
    co_await std::move(saving);
    if (!current()) throw Cancelled();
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

    if (!current() || SessionToken() != session.deviceToken) throw Cancelled();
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
    throw Cancelled();
  }
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<int64_t> applying =
      fetchAndApplyManifest(*library_.awg2Session, /*retryTransient=*/false, {});
  co_return co_await std::move(applying);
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
    if (!current()) throw Cancelled();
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
    if (!current()) throw Cancelled();
    ui::Future<void> pause = ui::Sleep(retries == 0 ? 400ms : 800ms);
    co_await std::move(pause);
  }
  if (!current()) throw Cancelled();

  // One configuration that does not parse rejects the whole manifest: nothing is saved.
  std::vector<AwgClientProfile> delivered;
  for (const Awg2RemoteProfile& remote : manifest.profiles) {
    AwgClientProfile parsed = AwgConfigParser::parse(remote.config, remote.name, Now());
    if (parsed.protocol != "awg2") throw FormatError("Сервер вернул неподдерживаемую конфигурацию");
    delivered.push_back(
        parsed.copyWith("awg2-" + remote.id, {.source = AwgProfileSource::subscription,
                                              .remoteProfileId = remote.id,
                                              .revision = remote.revision,
                                              .telemetry = remote.telemetry,
                                              .countryCode = remote.countryCode}));
  }
  ClientLibrary next;
  for (const AwgClientProfile& profile : library_.profiles) {
    if (profile.source != AwgProfileSource::subscription) next.profiles.push_back(profile);
  }
  next.profiles.insert(next.profiles.end(), delivered.begin(), delivered.end());
  if (library_.selectedProfileId && HasProfile(next, *library_.selectedProfileId)) {
    next.selectedProfileId = library_.selectedProfileId;
  } else if (!delivered.empty()) {
    next.selectedProfileId = delivered.front().id;
  } else if (!next.profiles.empty()) {
    next.selectedProfileId = next.profiles.front().id;
  }
  next.awg2Session = session.copyWith(
      manifest.status, {.expiresAt = manifest.expiresAt,
                        .clearExpiresAt = manifest.hasExpiresAt && !manifest.expiresAt,
                        .lastSyncedAt = Now(),
                        .readyCount = manifest.readyCount,
                        .catalogCount = manifest.catalogCount,
                        .retryAfterSeconds = manifest.retryAfterSeconds,
                        .clearPreparationMetadata = !manifest.catalogCount,
                        .ownerEmail = manifest.ownerEmail,
                        .clearOwnerEmail = manifest.hasOwnerEmail && !manifest.ownerEmail});
  next.accentTheme = library_.accentTheme;

  ui::Future<void> saving = save(std::move(next), current);
  co_await std::move(saving);
  if (!current()) throw Cancelled();
  co_return static_cast<int64_t>(manifest.profiles.size());
}

std::optional<std::string> AppRootController::preparationMessage() const {
  const std::optional<Awg2DeviceSession>& session = library_.awg2Session;
  if (!session || session->status != "active") return std::nullopt;
  if (session->expiresAt && *session->expiresAt <= Now()) return std::nullopt;
  if (!isPreparingSubscription() && session->catalogCount != 0) return std::nullopt;
  std::string text = session->preparationMessage();
  if (monitor_.preparingSince && std::chrono::floor<std::chrono::seconds>(
                                     Now() - *monitor_.preparingSince) >= kLongPreparation) {
    text +=
        " Подготовка занимает дольше обычного. Мы продолжаем проверять — начинать заново не "
        "нужно.";
  }
  return text;
}

// ---- the library's own changes ----

ui::Future<void> AppRootController::removeProfileCollection(std::string group_id) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  const std::string subscription_group =
      "awg2:" + (library_.awg2Session ? library_.awg2Session->subscriptionId : "orphan");
  if (group_id == subscription_group) {
    libraryGeneration_.Invalidate();  // every running activation or manifest application stops
    activation_.queuedActivationCode.reset();
    activation_.cached_activation.reset();
    activation_.firstActivation = false;
    ui::Future<void> saving = save(library_.withoutSubscription());
    co_await std::move(saving);
    showMessage("Подписка удалена");
    co_return;
  }
  constexpr std::string_view kManual = "manual:";
  if (!group_id.starts_with(kManual)) co_return;
  const std::string id = group_id.substr(kManual.size());
  const std::optional<AwgClientProfile> profile = registry_->profileById(id);
  if (!profile || profile->source == AwgProfileSource::subscription) co_return;
  ui::Future<void> saving = save(library_.withoutManualProfile(id));
  co_await std::move(saving);
  showMessage("Конфигурация удалена");
}

ui::Future<void> AppRootController::selectProfile(std::string id) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (library_.selectedProfileId == id || !HasProfile(library_, id)) co_return;
  ui::Future<void> saving = save(library_.copyWith({.selectedProfileId = id}));
  co_await std::move(saving);
}

ui::Future<void> AppRootController::handleImportResult(ImportResult result) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (const auto* activation = std::get_if<Awg2ActivationImport>(&result)) {
    ui::Future<void> activating = activateSubscription(activation->code);
    co_await std::move(activating);
    co_return;
  }
  ui::Future<void> adding = addProfile(std::get<AwgClientProfile>(std::move(result)));
  co_await std::move(adding);
  if (!mounted()) co_return;
  activation_.firstActivation = false;
  Notify();
  showMessage("Профиль добавлен");
}

ui::Future<void> AppRootController::addProfile(AwgClientProfile profile) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ClientLibrary next = library_;
  // Importing the same configuration again replaces it in place and keeps its id.
  auto same =
      std::find_if(next.profiles.begin(), next.profiles.end(), [&](const AwgClientProfile& p) {
        return p.source == profile.source && p.settingsPayload == profile.settingsPayload;
      });
  if (same == next.profiles.end()) {
    next.selectedProfileId = profile.id;
    next.profiles.push_back(std::move(profile));
  } else {
    next.selectedProfileId = same->id;
    *same = profile.copyWith(same->id);
  }
  ui::Future<void> saving = save(std::move(next));
  co_await std::move(saving);
}

}  // namespace lumitrove::app
