#include "net/dns_message.h"

#include <ldns/ldns.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "net/dialer.h"

namespace lumitrove::net {
namespace {

constexpr std::uint16_t kEdnsPayloadBytes = 1232;

using PacketPtr = std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)>;

std::uint16_t RandomId() {
  std::uint16_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  return id;
}

}  // namespace

base::Result<DnsMessage> BuildAddressQuery(const std::string& fqdn, bool ipv6) {
  const ldns_rr_type type = ipv6 ? LDNS_RR_TYPE_AAAA : LDNS_RR_TYPE_A;
  ldns_pkt* raw = nullptr;
  if (ldns_pkt_query_new_frm_str(&raw, fqdn.c_str(), type, LDNS_RR_CLASS_IN, LDNS_RD) !=
      LDNS_STATUS_OK) {
    return base::Error("invalid name " + QuoteText(fqdn));
  }
  PacketPtr pkt(raw, ldns_pkt_free);
  ldns_pkt_set_id(pkt.get(), RandomId());
  ldns_pkt_set_edns_udp_size(pkt.get(), kEdnsPayloadBytes);
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  if (ldns_pkt2wire(&wire, pkt.get(), &size) != LDNS_STATUS_OK) {
    return base::Error("invalid name " + QuoteText(fqdn));
  }
  DnsMessage message(wire, wire + size);
  free(wire);
  return message;
}

AddressAnswer ReadAddressAnswer(const DnsMessage& message, bool ipv6) {
  const ldns_rr_type type = ipv6 ? LDNS_RR_TYPE_AAAA : LDNS_RR_TYPE_A;
  AddressAnswer result;
  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK) {
    result.failure = "cannot parse DNS answer";
    return result;
  }
  PacketPtr pkt(raw, ldns_pkt_free);
  switch (ldns_pkt_get_rcode(pkt.get())) {
    case LDNS_RCODE_NOERROR:
      break;
    case LDNS_RCODE_NXDOMAIN:
      result.outcome = AddressAnswer::Outcome::kNoSuchName;
      return result;
    case LDNS_RCODE_REFUSED:
      result.failure = "server refused the query";
      return result;
    default:
      result.failure = "server misbehaving";
      return result;
  }
  result.outcome = AddressAnswer::Outcome::kAnswered;
  const ldns_rr_list* answers = ldns_pkt_answer(pkt.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(answers, i);
    if (ldns_rr_get_type(rr) != type || ldns_rr_get_class(rr) != LDNS_RR_CLASS_IN) continue;
    const ldns_rdf* rdf = ldns_rr_rdf(rr, 0);
    if (rdf == nullptr) continue;
    const std::uint8_t* data = ldns_rdf_data(rdf);
    if (type == LDNS_RR_TYPE_A && ldns_rdf_size(rdf) == 4) {
      result.addresses.push_back(ip::IpAddress::V4({data[0], data[1], data[2], data[3]}));
    } else if (type == LDNS_RR_TYPE_AAAA && ldns_rdf_size(rdf) == 16) {
      ip::IpAddress::V6Bytes bytes;
      std::copy(data, data + 16, bytes.begin());
      result.addresses.push_back(ip::IpAddress::V6(bytes));
    }
  }
  return result;
}

}  // namespace lumitrove::net
