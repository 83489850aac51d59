#include "rpc/helper_protocol.h"

namespace lumitrove::rpc::helper {

void WriteJson(ObjectWriter& o, const Hello& h) {
  o.Field("authenticated", h.authenticated).Field("uid", h.uid);
}
void ReadJson(ObjectReader& r, Hello& h) {
  r.Required("authenticated", h.authenticated).Optional("uid", h.uid);
}

void WriteJson(ObjectWriter& o, const DisconnectArgs& a) { o.Field("requestId", a.requestId); }
void ReadJson(ObjectReader& r, DisconnectArgs& a) { r.Optional("requestId", a.requestId); }

void WriteJson(ObjectWriter& o, const SiteRouting& s) {
  o.Field("enabled", s.enabled)
      .Field("bypassRussianDomains", s.bypassRussianDomains)
      .Field("excludedDomains", s.excludedDomains);
}
void ReadJson(ObjectReader& r, SiteRouting& s) {
  r.Optional("enabled", s.enabled)
      .Optional("bypassRussianDomains", s.bypassRussianDomains)
      .Optional("excludedDomains", s.excludedDomains);
}

void ReadJson(ObjectReader& r, ServiceReply& s) {
  r.Optional("statusCode", s.statusCode).Optional("body", s.body);
}

void ReadJson(ObjectReader& r, ProbeRef& p) { r.Optional("requestId", p.requestId); }

void WriteJson(ObjectWriter& o, const CancelReply& r) { o.Field("cancelled", r.cancelled); }

}  // namespace lumitrove::rpc::helper
