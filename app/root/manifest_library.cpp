#include "app/root/manifest_library.h"

#include <vector>

#include "app/core/app_errors.h"
#include "app/core/awg_config_parser.h"
#include "app/root/root_common.h"

namespace lumitrove::app {

ClientLibrary LibraryWithManifest(const ClientLibrary& library, const Awg2DeviceSession& session,
                                  const Awg2Manifest& manifest, Instant now) {
  std::vector<AwgClientProfile> delivered;
  for (const Awg2RemoteProfile& remote : manifest.profiles) {
    AwgClientProfile parsed = AwgConfigParser::parse(remote.config, remote.name, now);
    if (parsed.protocol != "awg2") throw FormatError("Сервер вернул неподдерживаемую конфигурацию");
    delivered.push_back(
        parsed.copyWith("awg2-" + remote.id, {.source = AwgProfileSource::subscription,
                                              .remoteProfileId = remote.id,
                                              .revision = remote.revision,
                                              .telemetry = remote.telemetry,
                                              .countryCode = remote.countryCode}));
  }
  ClientLibrary next;
  for (const AwgClientProfile& profile : library.profiles) {
    if (profile.source != AwgProfileSource::subscription) next.profiles.push_back(profile);
  }
  next.profiles.insert(next.profiles.end(), delivered.begin(), delivered.end());
  if (library.selectedProfileId && HasProfile(next, *library.selectedProfileId)) {
    next.selectedProfileId = library.selectedProfileId;
  } else if (!delivered.empty()) {
    next.selectedProfileId = delivered.front().id;
  } else if (!next.profiles.empty()) {
    next.selectedProfileId = next.profiles.front().id;
  }
  next.awg2Session = session.copyWith(
      manifest.status, {.expiresAt = manifest.expiresAt,
                        .clearExpiresAt = manifest.hasExpiresAt && !manifest.expiresAt,
                        .lastSyncedAt = now,
                        .readyCount = manifest.readyCount,
                        .catalogCount = manifest.catalogCount,
                        .retryAfterSeconds = manifest.retryAfterSeconds,
                        .clearPreparationMetadata = !manifest.catalogCount,
                        .ownerEmail = manifest.ownerEmail,
                        .clearOwnerEmail = manifest.hasOwnerEmail && !manifest.ownerEmail});
  next.accentTheme = library.accentTheme;
  return next;
}

}  // namespace lumitrove::app
