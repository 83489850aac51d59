#include "net/dns_message.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "net/dialer.h"
#include "net/dns_packet.h"
#include "net/dns_wire.h"

namespace lumitrove::net {
namespace {

constexpr std::uint16_t kEdnsPayloadBytes = 1232;

struct RrFree {
  void operator()(ldns_rr* r) const { ldns_rr_free(r); }
};
using Rr = std::unique_ptr<ldns_rr, RrFree>;

std::string NameText(const ldns_rdf* name) {
  char* text = ldns_rdf2str(name);
  if (text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

// The record of one synthetic answer, or null when ldns cannot build it.
Rr BuildRecord(const ldns_rdf* owner, const AnswerRecord& answer) {
  Rr rr(ldns_rr_new());
  if (!rr) return nullptr;
  ldns_rr_set_owner(rr.get(), ldns_rdf_clone(owner));
  ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_IN);
  ldns_rr_set_ttl(rr.get(), answer.ttl);
  ldns_rdf* data;
  if (answer.address.is_v4()) {
    ldns_rr_set_type(rr.get(), LDNS_RR_TYPE_A);
    auto bytes = answer.address.v4_bytes();
    data = ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, bytes.size(), bytes.data());
  } else {
    ldns_rr_set_type(rr.get(), LDNS_RR_TYPE_AAAA);
    auto bytes = answer.address.v6_bytes();
    data = ldns_rdf_new_frm_data(LDNS_RDF_TYPE_AAAA, bytes.size(), bytes.data());
  }
  if (data == nullptr || !ldns_rr_push_rdf(rr.get(), data)) {
    ldns_rdf_deep_free(data);
    return nullptr;
  }
  return rr;
}

std::uint16_t RandomId() {
  std::uint16_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  return id;
}

}  // namespace

LdnsPacket ParseDnsPacket(std::span<const std::uint8_t> message) {
  if (!ReadDnsWire(message)) return nullptr;
  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK) return nullptr;
  return LdnsPacket(raw);
}

base::Result<DnsMessage> BuildAddressQuery(const std::string& fqdn, bool ipv6) {
  const ldns_rr_type type = ipv6 ? LDNS_RR_TYPE_AAAA : LDNS_RR_TYPE_A;
  ldns_pkt* raw = nullptr;
  if (ldns_pkt_query_new_frm_str(&raw, fqdn.c_str(), type, LDNS_RR_CLASS_IN, LDNS_RD) !=
      LDNS_STATUS_OK) {
    return base::Error("invalid name " + QuoteText(fqdn));
  }
  LdnsPacket pkt(raw);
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
  LdnsPacket pkt = ParseDnsPacket(message);
  if (!pkt) {
    result.failure = "cannot parse DNS answer";
    return result;
  }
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

std::optional<DnsSummary> SummarizeDns(const DnsMessage& message) {
  LdnsPacket pkt = ParseDnsPacket(message);
  if (!pkt) return std::nullopt;
  DnsSummary out;
  out.id = ldns_pkt_id(pkt.get());
  out.response = ldns_pkt_qr(pkt.get());
  out.truncated = ldns_pkt_tc(pkt.get());
  out.rcode = ldns_pkt_get_rcode(pkt.get());
  const ldns_rr_list* questions = ldns_pkt_question(pkt.get());
  out.question_count = ldns_rr_list_rr_count(questions);
  if (out.question_count > 0) {
    const ldns_rr* q = ldns_rr_list_rr(questions, 0);
    const ldns_rdf* owner = ldns_rr_owner(q);
    out.name = NameText(owner);
    out.name_wire.assign(ldns_rdf_data(owner), ldns_rdf_data(owner) + ldns_rdf_size(owner));
    out.type = static_cast<std::uint16_t>(ldns_rr_get_type(q));
    out.klass = static_cast<std::uint16_t>(ldns_rr_get_class(q));
  }
  const ldns_rr_list* answers = ldns_pkt_answer(pkt.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) {
    out.answer_types.push_back(
        static_cast<std::uint16_t>(ldns_rr_get_type(ldns_rr_list_rr(answers, i))));
  }
  return out;
}

std::optional<DnsMessage> dnsReply(const std::vector<AnswerRecord>& answers, int rcode,
                                   const DnsMessage& query) {
  LdnsPacket in = ParseDnsPacket(query);
  if (!in) return std::nullopt;
  LdnsPacket out(ldns_pkt_new());
  if (!out) return std::nullopt;
  ldns_pkt_set_id(out.get(), ldns_pkt_id(in.get()));
  ldns_pkt_set_opcode(out.get(), ldns_pkt_get_opcode(in.get()));
  ldns_pkt_set_rd(out.get(), ldns_pkt_rd(in.get()));
  ldns_pkt_set_qr(out.get(), true);
  ldns_pkt_set_ra(out.get(), true);
  ldns_pkt_set_aa(out.get(), false);
  ldns_pkt_set_tc(out.get(), false);
  ldns_pkt_set_ad(out.get(), false);
  ldns_pkt_set_cd(out.get(), false);
  ldns_pkt_set_rcode(out.get(), static_cast<std::uint8_t>(rcode));

  const ldns_rr_list* questions = ldns_pkt_question(in.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(questions); ++i) {
    Rr q(ldns_rr_clone(ldns_rr_list_rr(questions, i)));
    if (!q || !ldns_pkt_push_rr(out.get(), LDNS_SECTION_QUESTION, q.get())) return std::nullopt;
    q.release();  // owned by the packet now
  }
  if (!answers.empty()) {
    if (ldns_rr_list_rr_count(questions) == 0) return std::nullopt;
    const ldns_rdf* owner = ldns_rr_owner(ldns_rr_list_rr(questions, 0));
    for (const AnswerRecord& answer : answers) {
      Rr rr = BuildRecord(owner, answer);
      if (!rr || !ldns_pkt_push_rr(out.get(), LDNS_SECTION_ANSWER, rr.get())) return std::nullopt;
      rr.release();
    }
  }
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  if (ldns_pkt2wire(&wire, out.get(), &size) != LDNS_STATUS_OK) return std::nullopt;
  DnsMessage message(wire, wire + size);
  std::free(wire);
  return message;
}

std::optional<DnsMessage> dnsFailure(const DnsMessage& query) {
  std::optional<DnsSummary> summary = SummarizeDns(query);
  if (!summary || summary->question_count != 1) return std::nullopt;
  return dnsReply({}, kRcodeServFail, query);
}

}  // namespace lumitrove::net
