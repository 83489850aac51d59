/*
 * Builds address queries and proxy replies with ldns, and turns received messages into plain
 * results. Reading goes through ReadDnsMessage, whose records point into the message they came
 * from, so the readers here copy out what they return. Writing fills an ldns packet, serializes it
 * and copies the bytes into a DnsMessage. DnsReply joins the two: it reads the query with the
 * walk, then hands ldns the decoded fields. The unique_ptr aliases own ldns objects until a packet
 * or record takes them over.
 */
#include "net/dns_message.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <ldns/ldns.h>

#include "net/dialer.h"
#include "net/dns_wire.h"

namespace lumitrove::net {
namespace {

// With 8 bytes of UDP header and 40 of IPv6 header this comes to 1280, the smallest MTU IPv6
// allows, so an answer of this size fits one packet.
constexpr std::uint16_t kEdnsPayloadBytes = 1232;

// Freeing a record also frees its owner name and data, so whatever is attached to one must not be
// freed separately.
struct RrFree {
  void operator()(ldns_rr* r) const { ldns_rr_free(r); }
};
using Rr = std::unique_ptr<ldns_rr, RrFree>;

struct RdfFree {
  void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
using Rdf = std::unique_ptr<ldns_rdf, RdfFree>;

struct PacketFree {
  void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;

// The presentation form of a name the walk decoded (uncompressed, bounded), with its escapes.
std::string NameText(const std::vector<std::uint8_t>& wire) {
  // ldns copies the bytes, so the rdf does not depend on wire afterwards.
  Rdf name(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, wire.size(), wire.data()));
  if (!name) return {};
  // The text is allocated with malloc and belongs to the caller. When ldns fails, the name comes
  // back as an empty string.
  char* text = ldns_rdf2str(name.get());
  if (text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

// A question record for the reply, owned by the name as asked.
Rr BuildQuestion(const DnsQuestionWire& question) {
  Rr rr(ldns_rr_new());
  ldns_rdf* owner =
      ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, question.name.size(), question.name.data());
  if (!rr || owner == nullptr) {
    // One of the two allocations may have succeeded; freeing a null rdf does nothing, and rr frees
    // itself.
    ldns_rdf_deep_free(owner);
    return nullptr;
  }
  // From here the record owns the name.
  ldns_rr_set_owner(rr.get(), owner);
  ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(question.type));
  ldns_rr_set_class(rr.get(), static_cast<ldns_rr_class>(question.klass));
  ldns_rr_set_question(rr.get(), true);
  return rr;
}

// The record of one synthetic answer, or null when ldns cannot build it.
Rr BuildRecord(const ldns_rdf* owner, const AnswerRecord& answer) {
  Rr rr(ldns_rr_new());
  if (!rr) return nullptr;
  // Several answers share one owner name and each record frees its own, hence the clone.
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
  // The record takes the data over when the push succeeds; until then it must be freed here.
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

base::Result<DnsMessage> BuildAddressQuery(const std::string& fqdn, bool ipv6) {
  const ldns_rr_type type = ipv6 ? LDNS_RR_TYPE_AAAA : LDNS_RR_TYPE_A;
  ldns_pkt* raw = nullptr;
  if (ldns_pkt_query_new_frm_str(&raw, fqdn.c_str(), type, LDNS_RR_CLASS_IN, LDNS_RD) !=
      LDNS_STATUS_OK) {
    return base::Error("invalid name " + QuoteText(fqdn));
  }
  // Ownership starts after the success check, when raw is known to hold a packet.
  Packet pkt(raw);
  ldns_pkt_set_id(pkt.get(), RandomId());
  // A nonzero size is what makes ldns add the EDNS record when it writes the packet.
  ldns_pkt_set_edns_udp_size(pkt.get(), kEdnsPayloadBytes);
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  if (ldns_pkt2wire(&wire, pkt.get(), &size) != LDNS_STATUS_OK) {
    return base::Error("invalid name " + QuoteText(fqdn));
  }
  // The wire buffer is ldns's own allocation, so it is copied and then freed.
  DnsMessage message(wire, wire + size);
  free(wire);
  return message;
}

// The result starts out as kFailed, so the early returns for bad messages and error codes need to
// set just the failure text. The caller is expected to have matched the answer to its query
// already, since neither the ID nor the question is looked at here.
AddressAnswer ReadAddressAnswer(const DnsMessage& message, bool ipv6) {
  const std::uint16_t type = ipv6 ? kTypeAAAA : kTypeA;
  const std::size_t address_bytes = ipv6 ? 16 : 4;
  AddressAnswer result;
  const std::optional<DnsReading> reading = ReadDnsMessage(message);
  if (!reading) {
    result.failure = "cannot parse DNS answer";
    return result;
  }
  switch (reading->wire.rcode) {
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
  for (const DnsRecordWire& record : reading->answers) {
    // Records of other types are skipped, not treated as errors, and owner names are not compared.
    // An answer holding a CNAME followed by the A record of its target thus yields the target's
    // address. The size check also keeps the copies below in bounds: 4 bytes for A, 16 for AAAA.
    if (record.type != type || record.klass != kClassIN || record.data.size() != address_bytes) {
      continue;
    }
    if (ipv6) {
      ip::IpAddress::V6Bytes bytes;
      std::copy(record.data.begin(), record.data.end(), bytes.begin());
      result.addresses.push_back(ip::IpAddress::V6(bytes));
    } else {
      result.addresses.push_back(
          ip::IpAddress::V4({record.data[0], record.data[1], record.data[2], record.data[3]}));
    }
  }
  return result;
}

std::optional<DnsSummary> SummarizeDns(const DnsMessage& message) {
  const std::optional<DnsReading> reading = ReadDnsMessage(message);
  if (!reading) return std::nullopt;
  DnsSummary out;
  out.id = reading->wire.id;
  out.response = reading->wire.response;
  out.truncated = reading->wire.truncated;
  out.rcode = reading->wire.rcode;
  out.question_count = reading->wire.question_count;
  // A message without a question still gets a summary, with the name empty and type and class
  // zero.
  if (reading->question) {
    out.name = NameText(reading->question->name);
    out.name_wire = reading->question->name;
    out.type = reading->question->type;
    out.klass = reading->question->klass;
  }
  for (const DnsRecordWire& record : reading->answers) out.answer_types.push_back(record.type);
  return out;
}

std::optional<DnsMessage> DnsReply(const std::vector<AnswerRecord>& answers, int rcode,
                                   const DnsMessage& query) {
  const std::optional<DnsReading> in = ReadDnsMessage(query);
  // The walk decodes the first question alone, so a query with more could not be repeated in full.
  // One with no question passes, provided there are no answers to give.
  if (!in || in->wire.question_count > 1) return std::nullopt;
  Packet out(ldns_pkt_new());
  if (!out) return std::nullopt;
  ldns_pkt_set_id(out.get(), in->wire.id);
  ldns_pkt_set_opcode(out.get(), static_cast<ldns_pkt_opcode>(in->wire.opcode));
  ldns_pkt_set_rd(out.get(), in->wire.recursion_desired);
  ldns_pkt_set_qr(out.get(), true);
  ldns_pkt_set_ra(out.get(), true);
  ldns_pkt_set_aa(out.get(), false);
  ldns_pkt_set_tc(out.get(), false);
  ldns_pkt_set_ad(out.get(), false);
  ldns_pkt_set_cd(out.get(), false);
  ldns_pkt_set_rcode(out.get(), static_cast<std::uint8_t>(rcode));

  if (in->question) {
    Rr q = BuildQuestion(*in->question);
    if (!q || !ldns_pkt_push_rr(out.get(), LDNS_SECTION_QUESTION, q.get())) return std::nullopt;
    q.release();  // owned by the packet now
  }
  if (!answers.empty()) {
    // Answers take their owner from the question, so without one there is no name to put them
    // under.
    if (!in->question) return std::nullopt;
    // Borrowed from the packet, which keeps the question alive while the answers are added to
    // another section.
    const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(out.get()), 0);
    for (const AnswerRecord& answer : answers) {
      Rr rr = BuildRecord(ldns_rr_owner(question), answer);
      if (!rr || !ldns_pkt_push_rr(out.get(), LDNS_SECTION_ANSWER, rr.get())) return std::nullopt;
      // The packet frees the record from now on; without the release it would be freed twice. A
      // failed push leaves it with rr.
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

std::optional<DnsMessage> DnsFailure(const DnsMessage& query) {
  std::optional<DnsSummary> summary = SummarizeDns(query);
  // DnsReply would accept a query with no question, so the count is checked here to leave such a
  // query unanswered.
  if (!summary || summary->question_count != 1) return std::nullopt;
  return DnsReply({}, kRcodeServFail, query);
}

}  // namespace lumitrove::net
