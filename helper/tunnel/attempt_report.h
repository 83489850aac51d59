#pragma once

// What the tunnel manager notes of one connect attempt as it goes, for the account an error
// status carries: the steps reached and when, the network, the endpoints, what was protected
// and bound, and whether the server's handshake was seen.

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/physical.h"
#include "rpc/attempt_diagnostics.h"

namespace lumitrove::tunnel {

using rpc::helper::AttemptDiagnostics;
using rpc::helper::AttemptReason;
using rpc::helper::AttemptStage;

class AttemptReport {
 public:
  // The attempt for profile_id, the generation-th connect request of the session, begun at
  // started_millis (Unix time); it is at the prepare stage.
  AttemptReport(std::string_view profile_id, std::uint64_t generation, std::int64_t started_millis);

  // Each step once, in the order reached; the first eight are kept as milestones.
  void Reached(AttemptStage stage, std::int64_t now_millis);
  void NetworkFound(const net::Physical& physical);
  // The fail-closed rules are in place, for both address families.
  void Protected();
  // The device's sockets leave through the uplink, for the families it has.
  void Bound();
  // The peer endpoints of the device settings as the device takes them (numeric).
  void Endpoints(std::string_view device_settings);
  void HandshakeSeen();

  // The account of the attempt failing now, for the reason given or, without one, for the
  // reason that the stage reached tells.
  AttemptDiagnostics Failed(std::optional<AttemptReason> reason, std::int64_t now_millis) const;

 private:
  AttemptDiagnostics record_;
  std::int64_t started_millis_;
};

}  // namespace lumitrove::tunnel
