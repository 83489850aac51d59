/*
 * Maps the helper's small records to and from JSON, some in one direction only: ServiceReply and
 * ProbeRef are just read, CancelReply just written.
 */
#include "rpc/helper_protocol.h"

namespace lumitrove::rpc::helper {

void WriteJson(ObjectWriter& o, const Hello& h) {
  o.Field("authenticated", h.authenticated).Field("uid", h.uid);
}
void ReadJson(ObjectReader& r, Hello& h) {
  // Requiring "authenticated" keeps an unrelated object from passing as a Hello that holds the
  // default false.
  r.Required("authenticated", h.authenticated).Optional("uid", h.uid);
}

void WriteJson(ObjectWriter& o, const DisconnectArgs& a) { o.Field("requestId", a.request_id); }
void ReadJson(ObjectReader& r, DisconnectArgs& a) { r.Optional("requestId", a.request_id); }

void ReadJson(ObjectReader& r, ServiceReply& s) {
  r.Optional("statusCode", s.status_code).Optional("body", s.body);
}

void ReadJson(ObjectReader& r, ProbeRef& p) { r.Optional("requestId", p.request_id); }

void WriteJson(ObjectWriter& o, const CancelReply& r) { o.Field("cancelled", r.cancelled); }

}  // namespace lumitrove::rpc::helper
