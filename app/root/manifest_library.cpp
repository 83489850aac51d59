/*
 * Merges a manifest into a library without touching either, and returns the result for the caller
 * to save. All remote configurations are parsed first, then joined to the manual profiles, and
 * only then is a selection chosen from the combined list. The session is updated last, from the
 * same manifest and with the same `now` the profiles were parsed with.
 */
#include "app/root/manifest_library.h"

#include <vector>

#include "app/core/parsing/awg_config_parser.h"
#include "app/core/records/app_errors.h"
#include "app/root/root_common.h"

namespace lumitrove::app {

ClientLibrary LibraryWithManifest(const ClientLibrary& library, const Awg2DeviceSession& session,
                                  const Awg2Manifest& manifest, Instant now) {
  std::vector<AwgClientProfile> delivered;
  for (const Awg2RemoteProfile& remote : manifest.profiles) {
    AwgClientProfile parsed = AwgConfigParser::Parse(remote.config, remote.name, now);
    if (parsed.protocol != "awg2") throw FormatError("Сервер вернул неподдерживаемую конфигурацию");
    // The id is built from the service's own, so remote id "7" is "awg2-7" after each sync. That
    // is what lets a selected subscription profile be found again below.
    delivered.push_back(
        parsed.CopyWith("awg2-" + remote.id, {.source = AwgProfileSource::kSubscription,
                                              .remote_profile_id = remote.id,
                                              .revision = remote.revision,
                                              .telemetry = remote.telemetry,
                                              .country_code = remote.country_code}));
  }
  ClientLibrary next;
  for (const AwgClientProfile& profile : library.profiles) {
    if (profile.source != AwgProfileSource::kSubscription) next.profiles.push_back(profile);
  }
  next.profiles.insert(next.profiles.end(), delivered.begin(), delivered.end());
  // With "awg2-7" selected and a manifest that delivers only "5", the selection moves to "awg2-5".
  // With nothing delivered it falls to the first manual profile, and with no profiles it stays
  // empty.
  if (library.selected_profile_id && HasProfile(next, *library.selected_profile_id)) {
    next.selected_profile_id = library.selected_profile_id;
  } else if (!delivered.empty()) {
    next.selected_profile_id = delivered.front().id;
  } else if (!next.profiles.empty()) {
    next.selected_profile_id = next.profiles.front().id;
  }
  // An empty optional alone cannot tell "not mentioned" from "now without a value", so expiry and
  // owner are cleared only when the manifest has the field and it is empty.
  next.awg2_session = session.CopyWith(
      manifest.status, {.expires_at = manifest.expires_at,
                        .clear_expires_at = manifest.has_expires_at && !manifest.expires_at,
                        .last_synced_at = now,
                        .ready_count = manifest.ready_count,
                        .catalog_count = manifest.catalog_count,
                        .retry_after_seconds = manifest.retry_after_seconds,
                        .clear_preparation_metadata = !manifest.catalog_count,
                        .owner_email = manifest.owner_email,
                        .clear_owner_email = manifest.has_owner_email && !manifest.owner_email});
  // `next` started empty, so whatever is not copied by hand is lost; the theme is not the
  // manifest's to change.
  next.accent_theme = library.accent_theme;
  return next;
}

}  // namespace lumitrove::app
