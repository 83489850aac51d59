#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/attempt_diagnostics.h"
#include "rpc/json.h"

namespace lumitrove::rpc::helper {

// Where a tunnel is; the record carries the stage by its name.
enum class Stage { kDisconnected, kPreparing, kConnecting, kConnected, kError };

// "disconnected", "preparing", "connecting", "connected", "error".
std::string_view StageName(Stage stage);
std::ostream& operator<<(std::ostream& out, Stage stage);

// The tunnel's status as `status` and `connect` return it. The optional keys are written only
// once known: the request's keys after a connect was accepted, the network's once an engine ran.
struct StatusRecord {
  Stage stage = Stage::kDisconnected;
  std::string detail;
  bool confirmed = true;  // false only in replies to a disconnect that did not act
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::int64_t last_handshake_at_millis = 0;
  std::optional<std::string> profile_id;
  std::optional<std::string> request_id;
  std::optional<bool> is_probe;
  std::optional<std::string> network_identity;
  std::optional<std::string> network_transport;
  // With stage error after a failed connect: how far the attempt got. Written, never read back
  // (whoever passes a status on relays it as it came).
  std::optional<AttemptDiagnostics> diagnostics;

  // stage "disconnected", detail "Отключено", confirmed, zero counters, nothing else.
  static StatusRecord Reset();

  friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

void WriteJson(ObjectWriter& o, const StatusRecord& s);
// Absent, null and mistyped keys keep their defaults; a stage this side does not know reads as
// kError.
void ReadJson(ObjectReader& r, StatusRecord& s);

}  // namespace lumitrove::rpc::helper
