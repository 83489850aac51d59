#pragma once

// A number that changes whenever what the home screen shows may have changed: the profiles in
// order (their ids, revisions, settings and telemetry, and the name, country, endpoint,
// protocol and source the locations are made from) and the subscription's id, status and
// expiry. Equal libraries give equal numbers within one run.

#include <cstdint>

#include "app/core/records/client_library.h"

namespace lumitrove::app {

int64_t LibraryRevision(const ClientLibrary& library);

}  // namespace lumitrove::app
