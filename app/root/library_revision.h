#pragma once

// A number that changes whenever what the location lists show may have changed: the profiles
// in order (their ids, revisions, settings and telemetry) and the subscription's id, status and
// expiry. Equal libraries give equal numbers within one run.

#include <cstdint>

#include "app/core/client_library.h"

namespace lumitrove::app {

int64_t LibraryRevision(const ClientLibrary& library);

}  // namespace lumitrove::app
