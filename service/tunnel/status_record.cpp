#include "service/tunnel/status_record.h"

namespace lumitrove::tunnel {

StatusRecord StatusRecord::Reset() {
  StatusRecord s;
  s.stage = kStageDisconnected;
  s.detail = "Отключено";
  return s;
}

void WriteJson(rpc::ObjectWriter& o, const StatusRecord& s) {
  o.Field("stage", s.stage)
      .Field("detail", s.detail)
      .Field("confirmed", s.confirmed)
      .Field("rxBytes", s.rxBytes)
      .Field("txBytes", s.txBytes)
      .Field("lastHandshakeAtMillis", s.lastHandshakeAtMillis);
  if (s.profileId) o.Field("profileId", *s.profileId);
  if (s.requestId) o.Field("requestId", *s.requestId);
  if (s.isProbe) o.Field("isProbe", *s.isProbe);
  if (s.networkIdentity) o.Field("networkIdentity", *s.networkIdentity);
  if (s.networkTransport) o.Field("networkTransport", *s.networkTransport);
}

}  // namespace lumitrove::tunnel
