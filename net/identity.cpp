#include "net/identity.h"

#include <optional>

#include "net/digest.h"
#include "rpc/json.h"

namespace lumitrove::net {
namespace {

// The record whose JSON text identifies a network.
struct IdentityRecord {
  std::string_view name, gw4, gw6, source;
  std::optional<std::vector<std::string>> dns;  // absent (null) when there are no servers
};

void WriteJson(rpc::ObjectWriter& o, const IdentityRecord& r) {
  o.Field("Name", r.name).Field("Gw4", r.gw4).Field("Gw6", r.gw6).Field("Source", r.source);
  o.Field("DNS", r.dns);
}

}  // namespace

std::string IdentityText(const Physical& p) {
  IdentityRecord record{p.name, p.gateway4, p.gateway6, p.source_ipv4, std::nullopt};
  if (!p.dns.empty()) record.dns = p.dns;
  // Only a raw value or a non-finite number can fail to encode; this record holds neither.
  return std::move(rpc::Encode(record)).value();
}

std::string NetworkIdentity(const Physical& physical) {
  return "linux-" + Sha256Hex(IdentityText(physical)).substr(0, 24);
}

}  // namespace lumitrove::net
