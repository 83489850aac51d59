/*
 * Gives the status record its outward forms: stage names as text, a cleared record, and JSON. The
 * stream operator and WriteJson both take the name from StageName, so a stage reads the same in
 * either output.
 */
#include "service/tunnel/status_record.h"
#include "service/tunnel/messages.h"

#include <ostream>

namespace lumitrove::tunnel {

std::string_view StageName(Stage stage) {
  switch (stage) {
    case Stage::kDisconnected:
      return "disconnected";
    case Stage::kPreparing:
      return "preparing";
    case Stage::kConnecting:
      return "connecting";
    case Stage::kConnected:
      return "connected";
    case Stage::kError:
      return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, which then
  // reads as an error.
  return "error";
}

std::ostream& operator<<(std::ostream& out, Stage stage) { return out << StageName(stage); }

StatusRecord StatusRecord::Reset() {
  StatusRecord s;
  s.stage = Stage::kDisconnected;
  s.detail = messages::kDisconnected;
  return s;
}

void WriteJson(rpc::ObjectWriter& o, const StatusRecord& s) {
  o.Field("stage", StageName(s.stage))
      .Field("detail", s.detail)
      .Field("confirmed", s.confirmed)
      .Field("rxBytes", s.rxBytes)
      .Field("txBytes", s.txBytes)
      .Field("lastHandshakeAtMillis", s.lastHandshakeAtMillis);
  // These tests ask whether a value is present, not what it is: an unset field leaves its key out,
  // while an isProbe holding false is still written.
  if (s.profileId) o.Field("profileId", *s.profileId);
  if (s.requestId) o.Field("requestId", *s.requestId);
  if (s.isProbe) o.Field("isProbe", *s.isProbe);
  if (s.networkIdentity) o.Field("networkIdentity", *s.networkIdentity);
  if (s.networkTransport) o.Field("networkTransport", *s.networkTransport);
}

}  // namespace lumitrove::tunnel
