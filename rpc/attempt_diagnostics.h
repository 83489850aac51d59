#pragma once

// The account of one connect attempt that an error status carries under "diagnostics". It holds
// numbers, hexadecimal ids, numeric endpoints, a version and words of fixed tables only: the
// application renders it into report lines and drops anything else.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/json.h"

namespace lumitrove::rpc::helper {

// How far an attempt got, by the names the record carries ("prepare", "runtime", ...).
enum class AttemptStage {
  kPrepare,        // the physical network and the tunnel lock
  kRuntime,        // the profile's settings: peer addresses, routes, DNS
  kChannel,        // the tunnel interface
  kNativeStart,    // the packet engine
  kSocketProtect,  // the fail-closed rules
  kSocketBind,     // the device's sockets bound to the physical interface
  kHandshake,      // waiting for the server's handshake
  kInternet,       // the tunnel's data path verified
  kComplete,
};
std::string_view AttemptStageName(AttemptStage stage);

// Why an attempt failed ("runtime_invalid", ...).
enum class AttemptReason {
  kRuntimeInvalid,
  kNativeStartFailed,
  kSocketProtectFailed,
  kSocketBindFailed,
  kHandshakeTimeout,
  kDataPathFailed,
  kNetworkFailed,
  kUnknown,
};
std::string_view AttemptReasonName(AttemptReason reason);

struct AddressFamilyFacts {
  bool available = false;     // the physical network has a default route of the family
  bool is_protected = false;  // the fail-closed rules cover it
  bool bound = false;         // the device's sockets of the family leave through the uplink

  friend bool operator==(const AddressFamilyFacts&, const AddressFamilyFacts&) = default;
};

struct AttemptMilestone {
  AttemptStage stage = AttemptStage::kPrepare;
  std::int64_t elapsed_ms = 0;  // since the attempt began

  friend bool operator==(const AttemptMilestone&, const AttemptMilestone&) = default;
};

struct AttemptDiagnostics {
  std::string id;            // 12 lower-case hexadecimal digits
  std::string profile_hash;  // 12 lower-case hexadecimal digits
  std::string version_name;
  std::int64_t version_code = 0;
  std::string started_at_utc;  // 2026-12-18T00:55:01.250Z
  std::uint64_t generation = 0;
  std::vector<std::string> endpoints;  // numeric; the first three of endpoint_count
  std::uint64_t endpoint_count = 0;
  std::int64_t elapsed_ms = 0;
  std::string network_kind;  // "wifi", "cellular", "ethernet" or "unknown"
  bool network_validated = false;
  AddressFamilyFacts ipv4;
  AddressFamilyFacts ipv6;
  AttemptStage stage = AttemptStage::kPrepare;
  AttemptReason reason = AttemptReason::kUnknown;
  bool handshake_observed = false;
  std::vector<AttemptMilestone> milestones;  // at most eight

  friend bool operator==(const AttemptDiagnostics&, const AttemptDiagnostics&) = default;
};

void WriteJson(ObjectWriter& o, const AddressFamilyFacts& f);
void WriteJson(ObjectWriter& o, const AttemptMilestone& m);
void WriteJson(ObjectWriter& o, const AttemptDiagnostics& d);

}  // namespace lumitrove::rpc::helper
