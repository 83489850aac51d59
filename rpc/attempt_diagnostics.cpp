/*
 * Turns the record of an attempt into JSON, writing stages and reasons as fixed words instead of
 * enum numbers. The milestone writer and the full record share one stage-name function, so a stage
 * reads the same in both places.
 */
#include "rpc/attempt_diagnostics.h"

namespace lumitrove::rpc::helper {

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// new stage without a name. The return after the switch covers values outside the enum.
std::string_view AttemptStageName(AttemptStage stage) {
  switch (stage) {
    case AttemptStage::kPrepare:
      return "prepare";
    case AttemptStage::kRuntime:
      return "runtime";
    case AttemptStage::kChannel:
      return "channel";
    case AttemptStage::kNativeStart:
      return "native_start";
    case AttemptStage::kSocketProtect:
      return "socket_protect";
    case AttemptStage::kSocketBind:
      return "socket_bind";
    case AttemptStage::kHandshake:
      return "handshake";
    case AttemptStage::kInternet:
      return "internet";
    case AttemptStage::kComplete:
      return "complete";
  }
  return "prepare";
}

// A value outside the enum reads as "unknown", the same word as kUnknown, so the output does not
// tell the two apart.
std::string_view AttemptReasonName(AttemptReason reason) {
  switch (reason) {
    case AttemptReason::kRuntimeInvalid:
      return "runtime_invalid";
    case AttemptReason::kNativeStartFailed:
      return "native_start_failed";
    case AttemptReason::kSocketProtectFailed:
      return "socket_protect_failed";
    case AttemptReason::kSocketBindFailed:
      return "socket_bind_failed";
    case AttemptReason::kHandshakeTimeout:
      return "handshake_timeout";
    case AttemptReason::kDataPathFailed:
      return "data_path_failed";
    case AttemptReason::kNetworkFailed:
      return "network_failed";
    case AttemptReason::kUnknown:
      return "unknown";
  }
  return "unknown";
}

void WriteJson(ObjectWriter& o, const AddressFamilyFacts& f) {
  // The member is called is_protected because protected is a C++ keyword; the JSON key has no such
  // limit.
  o.Field("available", f.available).Field("protected", f.is_protected).Field("bound", f.bound);
}

void WriteJson(ObjectWriter& o, const AttemptMilestone& m) {
  o.Field("stage", AttemptStageName(m.stage)).Field("elapsedMs", m.elapsed_ms);
}

void WriteJson(ObjectWriter& o, const AttemptDiagnostics& d) {
  // The schema version is a literal here, not part of the record. The reason is written whatever
  // the stage, so a completed attempt carries a reasonCode too.
  o.Field("schemaVersion", 1)
      .Field("id", d.id)
      .Field("profileHash", d.profile_hash)
      .Field("versionName", d.version_name)
      .Field("versionCode", d.version_code)
      .Field("startedAtUtc", d.started_at_utc)
      .Field("generation", d.generation)
      .Field("endpointCount", d.endpoint_count)
      .Field("elapsedMs", d.elapsed_ms)
      .Field("endpoints", d.endpoints)
      .Field("networkKind", d.network_kind)
      .Field("networkValidated", d.network_validated)
      .Field("ipv4", d.ipv4)
      .Field("ipv6", d.ipv6)
      .Field("stage", AttemptStageName(d.stage))
      .Field("reasonCode", AttemptReasonName(d.reason))
      .Field("handshakeObserved", d.handshake_observed)
      .Field("milestones", d.milestones);
}

}  // namespace lumitrove::rpc::helper
