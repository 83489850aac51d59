#include "app/root/app_root_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/awg2_api_exception.h"
#include "app/core/native_platform.h"
#include "app/root/library_revision.h"
#include "app/root/root_common.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kDisconnectLimit = 6s;
constexpr auto kLocalSessionValidity = std::chrono::hours(24 * 3650);

}  // namespace

void AppRootController::SetLibrary(ClientLibrary library) {
  library_ = std::move(library);
  registry_->SetLibrary(library_);
  Notify();
}

std::optional<std::string> AppRootController::SessionToken() const {
  return SessionTokenOf(library_.awg2Session);
}

bool AppRootController::hasManagedProfiles() const {
  return std::any_of(
      library_.profiles.begin(), library_.profiles.end(),
      [](const AwgClientProfile& p) { return p.source == AwgProfileSource::subscription; });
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
  account.subscriptionExpiresAt =
      session && session->expiresAt ? *session->expiresAt
                                    : RootNow() + std::chrono::microseconds(kLocalSessionValidity);
  account.activeDeviceCount = 1;
  account.trafficLabel = "0 Б";
  return account;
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
