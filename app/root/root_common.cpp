/*
 * Small stateless helpers that let the root's flows agree on time, on profile lookup and on one
 * error for cancelled work, which is made here and recognised here again.
 */
#include "app/root/root_common.h"

#include <algorithm>
#include <chrono>

#include "app/core/records/app_errors.h"
#include "ui/async/scheduler.h"

namespace lumitrove::app {

Instant RootNow() {
  // Finer digits are cut off, never rounded up: 1.0000019 s becomes 1.000001 s.
  return std::chrono::floor<std::chrono::microseconds>(ui::CurrentClock().WallNow());
}

Awg2ApiException CancelledError() { return Awg2ApiException("request_cancelled", 0); }

std::optional<std::string> SessionTokenOf(const std::optional<Awg2DeviceSession>& session) {
  if (!session) return std::nullopt;
  return session->device_token;
}

bool HasProfile(const ClientLibrary& library, const std::string& id) {
  return std::any_of(library.profiles.begin(), library.profiles.end(),
                     [&](const AwgClientProfile& p) { return p.id == id; });
}

std::optional<std::string> FailureText(const std::exception_ptr& error, const char* format_text,
                                       const char* fallback) {
  // An exception_ptr can be examined only by throwing it again, and it must not be null.
  try {
    std::rethrow_exception(error);
  } catch (const Awg2ApiException& e) {
    // The same code CancelledError uses; the empty result means that no message is due.
    if (e.error() == "request_cancelled") return std::nullopt;
    return e.PublicMessage();
  } catch (const FormatError&) {
    return format_text;
  } catch (...) {
    return fallback;
  }
}

}  // namespace lumitrove::app
