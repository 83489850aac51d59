/*
 * Keeps the current library in memory and passes each change through Save, which shows it at once,
 * stores it, and takes removals back if storing or disconnecting fails. The public changes only
 * work out the next library and await Save, so their success messages come after it has finished.
 * The registry, the view and the native presence follow `library_`, which SetLibrary alone
 * replaces. The coroutines hold the root across their waits, and since other changes can run
 * during those waits, Save compares the state again before it rolls back.
 */
#include "app/root/root_library.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/gateways/native_platform.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/root/library_revision.h"
#include "app/root/root_common.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kDisconnectLimit = 6s;
// 3650 days, about ten years: the expiry shown for an account that has none of its own.
constexpr auto kLocalSessionValidity = std::chrono::hours(24 * 3650);

}  // namespace

RootLibrary::RootLibrary(ui::BinaryMessenger& messenger, RootLink link, Hooks hooks)
    : link_(std::move(link)),
      hooks_(std::move(hooks)),
      store_(messenger),
      vpn_(messenger, registry_) {}

void RootLibrary::SetLibrary(ClientLibrary library) {
  library_ = std::move(library);
  // The registry is updated before the view is told, so a rebuild finds both with the same
  // library.
  registry_->SetLibrary(library_);
  link_.notify();
}

std::optional<std::string> RootLibrary::SessionToken() const {
  return SessionTokenOf(library_.awg2_session);
}

bool RootLibrary::HasManagedProfiles() const {
  return std::any_of(
      library_.profiles.begin(), library_.profiles.end(),
      [](const AwgClientProfile& p) { return p.source == AwgProfileSource::kSubscription; });
}

int64_t RootLibrary::revision() const { return LibraryRevision(library_); }

AppSession RootLibrary::LocalSession() const {
  const std::optional<Awg2DeviceSession>& session = library_.awg2_session;
  AppSession account;
  // No session, no owner and an empty owner address all end as "", and the display name is then
  // chosen by whether there is a session.
  account.email = session && session->owner_email ? *session->owner_email : "";
  if (!account.email.empty()) {
    account.display_name = account.email;
  } else {
    account.display_name = session ? "Подписка Lumitrove" : "Локальный профиль";
  }
  account.device_id = "local-device";
  account.device_label = std::string(LumitrovePlatformLabel());
  account.api_token = "";
  account.subscription_expires_at =
      session && session->expires_at ? *session->expires_at
                                     : RootNow() + std::chrono::microseconds(kLocalSessionValidity);
  account.active_device_count = 1;
  account.traffic_label = "0 Б";
  return account;
}

// ---- saving with roll-back ----

ui::Future<void> RootLibrary::Save(ClientLibrary next, std::function<bool()> should_continue) {
  const std::shared_ptr<const void> hold = link_.hold();
  if (!link_.mounted()) co_return;
  // Taken before the first wait, so that it can tell afterwards whether the generation was
  // invalidated in the meantime.
  const ui::LatestOnly::Ticket generation = generation_.Current();
  const std::optional<Awg2DeviceSession> old_session = library_.awg2_session;
  std::optional<Awg2DeviceSession> removed_session;
  // The session and profiles that `next` leaves out must be collected now, because SetLibrary
  // overwrites the only copy of them.
  if (!next.awg2_session && library_.awg2_session) removed_session = library_.awg2_session;
  std::vector<AwgClientProfile> removed;
  for (const AwgClientProfile& profile : library_.profiles) {
    if (!HasProfile(next, profile.id)) removed.push_back(profile);
  }

  SetLibrary(next);
  hooks_.saving();
  // Not awaited: storing the library does not wait for presence, and a failure there does not
  // count as a failed save.
  ui::Spawn(ConfigurePresence());

  std::exception_ptr failure;
  try {
    ui::Future<void> storing = store_.Save(next);
    co_await std::move(storing);
    if (!removed.empty()) {
      std::vector<std::string> ids;
      for (const AwgClientProfile& profile : removed) ids.push_back(profile.id);
      // A tunnel still running a removed profile must not outlive its profile.
      ui::Future<void> disconnecting =
          ui::Timeout(vpn_.DisconnectProfiles(std::move(ids)), kDisconnectLimit);
      // A failure here is handled like a failed store: the removed profiles come back, even though
      // the library without them was already stored.
      co_await std::move(disconnecting);
    }
  } catch (...) {
    // C++ does not allow co_await inside a catch block, so the error is kept and the roll-back
    // runs after it.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // When the root is gone or the caller's flow is out of date, the original error goes on and the
  // library stays as it is. Without a `should_continue` only the first check counts.
  if (!link_.mounted() || (should_continue && !should_continue())) std::rethrow_exception(failure);

  // Roll back the removals, as far as nothing newer has replaced what they took away.
  const bool same_session =
      !library_.awg2_session || (old_session && SessionToken() == old_session->device_token);
  const bool same_generation = generation.IsLatest();
  // Starts from the library as it is now, not as it was before, so changes made during the waits
  // survive. Additions made by `next` stay too.
  ClientLibrary rolled_back = library_;
  for (const AwgClientProfile& profile : removed) {
    if (HasProfile(rolled_back, profile.id)) continue;
    // Manual profiles always return. Subscription profiles do not if, say, a session with token B
    // replaced the old token A during the wait, since they would then belong to another
    // subscription.
    if (profile.source == AwgProfileSource::kManual || (same_session && same_generation)) {
      // Returning profiles go to the end: [a, b, c] without a becomes [b, c, a] after the
      // roll-back.
      rolled_back.profiles.push_back(profile);
    }
  }
  if (!rolled_back.awg2_session && same_generation) rolled_back.awg2_session = removed_session;
  SetLibrary(rolled_back);
  hooks_.rolled_back();
  ui::Spawn(ConfigurePresence());
  try {
    ui::Future<void> storing = store_.Save(rolled_back);
    co_await std::move(storing);
  } catch (const std::exception&) {
    // The user hears of the failed save below; a second failure adds nothing.
  }
  // Thrown even when the rolled-back library was stored, because the change that was asked for did
  // not happen. It also keeps callers from reaching their success message.
  throw Awg2ApiException("storage_unavailable", 0);
}

ui::Future<void> RootLibrary::ConfigurePresence() {
  const std::shared_ptr<const void> hold = link_.hold();
  // A copy in the coroutine's frame, since `library_` may be replaced while the call is waiting.
  const ClientLibrary library = library_;
  try {
    ui::Future<void> configuring = vpn_.ConfigureAwg2Presence(library);
    co_await std::move(configuring);
  } catch (const std::exception&) {
    // Presence is best effort: the broker reports what it was told last.
  }
}

// ---- the library's own changes ----

ui::Future<void> RootLibrary::RemoveCollection(std::string group_id) {
  const std::shared_ptr<const void> hold = link_.hold();
  const std::string subscription_group =
      "awg2:" + (library_.awg2_session ? library_.awg2_session->subscription_id : "orphan");
  if (group_id == subscription_group) {
    // Must come before Save, which takes its own ticket: the other way round, this removal would
    // look outdated to itself and a failed save could not bring the subscription back.
    generation_.Invalidate();  // every running activation or manifest application stops
    hooks_.subscription_removed();
    ui::Future<void> saving = Save(library_.WithoutSubscription());
    co_await std::move(saving);
    link_.show_message("Подписка удалена", false);
    co_return;
  }
  constexpr std::string_view kManual = "manual:";
  // Other ids are ignored without an error. "manual:profile-1" loses its 7-character prefix and
  // leaves "profile-1".
  if (!group_id.starts_with(kManual)) co_return;
  const std::string id = group_id.substr(kManual.size());
  const std::optional<AwgClientProfile> profile = registry_->ProfileById(id);
  // Subscription profiles go only with their whole group, even if one is named with the manual
  // prefix.
  if (!profile || profile->source == AwgProfileSource::kSubscription) co_return;
  ui::Future<void> saving = Save(library_.WithoutManualProfile(id));
  co_await std::move(saving);
  link_.show_message("Конфигурация удалена", false);
}

ui::Future<void> RootLibrary::SelectProfile(std::string id) {
  const std::shared_ptr<const void> hold = link_.hold();
  // Choosing the current profile again, or one that has since been removed, saves nothing and is
  // no error.
  if (library_.selected_profile_id == id || !HasProfile(library_, id)) co_return;
  ui::Future<void> saving = Save(library_.CopyWith({.selected_profile_id = id}));
  co_await std::move(saving);
}

ui::Future<void> RootLibrary::AddProfile(AwgClientProfile profile) {
  const std::shared_ptr<const void> hold = link_.hold();
  ClientLibrary next = library_;
  // Importing the same configuration again replaces it in place and keeps its id.
  auto same =
      std::find_if(next.profiles.begin(), next.profiles.end(), [&](const AwgClientProfile& p) {
        // Name and id are not compared, so the same file picked under a new name matches and only
        // its shown details change.
        return p.source == profile.source && p.settings_payload == profile.settings_payload;
      });
  if (same == next.profiles.end()) {
    // The id is read before the profile is moved into the list. In both branches the imported
    // profile becomes the selected one.
    next.selected_profile_id = profile.id;
    next.profiles.push_back(std::move(profile));
  } else {
    next.selected_profile_id = same->id;
    *same = profile.CopyWith(same->id);
  }
  ui::Future<void> saving = Save(std::move(next));
  co_await std::move(saving);
}

}  // namespace lumitrove::app
