#pragma once

// What the root's parts share: the wall clock as the library's records keep it, the error of
// work that was called off, and how a failed activation or sync is told to the user.

#include <exception>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/client_library.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app {

// The event loop's wall clock (virtual in tests), to the microsecond.
Instant RootNow();

// The error a flow ends with when a newer one took its place.
Awg2ApiException CancelledError();

std::optional<std::string> SessionTokenOf(const std::optional<Awg2DeviceSession>& session);
bool HasProfile(const ClientLibrary& library, const std::string& id);

// How a failed activation or sync is told: the service's own public text, a text for a
// configuration the application cannot take, or the flow's fallback. Nothing for work that
// was called off.
std::optional<std::string> FailureText(const std::exception_ptr& error, const char* format_text,
                                       const char* fallback);

}  // namespace lumitrove::app
