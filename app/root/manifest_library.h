#pragma once

// The library a subscription's manifest makes: what a sync or an activation saves once the
// service has answered.

#include "app/core/parsing/iso_time.h"
#include "app/core/records/client_library.h"
#include "app/core/subscription/awg2_manifest.h"
#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app {

// `library` with the subscription's profiles replaced by those `manifest` delivers (manual
// profiles stay, in front), the selection kept while its profile is still there (otherwise the
// first delivered profile, or the first profile at all), and `session` updated with the
// manifest's status, expiry, preparation counts and owner. Throws FormatError when one
// configuration is not the subscription's protocol: one such rejects the whole manifest.
ClientLibrary LibraryWithManifest(const ClientLibrary& library, const Awg2DeviceSession& session,
                                  const Awg2Manifest& manifest, Instant now);

}  // namespace lumitrove::app
