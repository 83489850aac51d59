// Whatever the subscription service answers: a failure with a text for the user, or a reply whose
// activation result, manifest and device session are each refused with a format error or read
// into records that keep what they were read as when they are written and read again.
//
// The first byte picks the HTTP status; the rest is the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/core/records/app_errors.h"
#include "app/core/subscription/awg2_api_client.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/core/subscription/awg2_manifest.h"
#include "app/core/subscription/awg2_session.h"

namespace {

using namespace lumitrove::app;

constexpr int kStatuses[] = {200, 201, 204, 302, 400, 401, 404, 422, 429, 500, 502, 503};

void CheckSession(const Awg2DeviceSession& session) {
  if (Awg2DeviceSession::FromJson(session.ToJson()) != session) std::abort();
}

void CheckTelemetry(const std::optional<ServerOnlineTelemetry>& telemetry) {
  if (!telemetry) return;
  if (ServerOnlineTelemetry::Parse(telemetry->ToJson()) != telemetry) std::abort();
  if (telemetry->capacity < 0 || telemetry->stale_after_seconds < 1 ||
      telemetry->stale_after_seconds > 120 ||
      (telemetry->online_users && *telemetry->online_users < 0)) {
    std::abort();
  }
  if (telemetry->load_percent &&
      !(*telemetry->load_percent >= 0 && *telemetry->load_percent <= 100)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json reply;
  try {
    reply = ReadAwg2Reply(status, body);
  } catch (const Awg2ApiException& e) {
    if (e.PublicMessage().empty()) std::abort();
    return 0;
  }
  try {
    CheckSession(Awg2ActivationResult::FromJson(reply).session);
  } catch (const FormatError&) {
  }
  try {
    const Awg2Manifest manifest = Awg2Manifest::FromJson(reply);
    if (manifest.status.empty()) std::abort();
    for (const Awg2RemoteProfile& profile : manifest.profiles) {
      if (profile.id.empty() || profile.config.empty()) std::abort();
      CheckTelemetry(profile.telemetry);
    }
  } catch (const FormatError&) {
  }
  // The stored session is read from the same object, as the profile library holds it.
  try {
    CheckSession(Awg2DeviceSession::FromJson(reply));
  } catch (const FormatError&) {
  }
  return 0;
}
