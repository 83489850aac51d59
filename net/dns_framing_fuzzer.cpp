// DNS bytes from outside have one framing, the library's own walk (dns_wire.h): ldns never reads
// them. The two still meet where ldns writes a reply from what the walk read, so for every
// message the walk accepts, the reply ldns writes must carry exactly the records the walk found
// (the question as asked and the answers given) as both the walk and ldns read them back, and
// nothing may leak on the way. The seeds hold records hidden inside another record's data, and
// chains of pointers hidden there that every later name leads through.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include <ldns/ldns.h>

#include "net/dns_message.h"
#include "net/dns_wire.h"

namespace {

using lumitrove::net::DnsMessage;
using lumitrove::net::DnsReading;

void Require(bool holds) {
  if (!holds) std::abort();
}

struct PacketFree {
  void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};

// ldns's reading of a reply it wrote itself, compared with the question the walk read.
void RequireLdnsSees(const DnsMessage& reply, const lumitrove::net::DnsQuestionWire& question,
                     std::size_t answers) {
  ldns_pkt* raw = nullptr;
  Require(ldns_wire2pkt(&raw, reply.data(), reply.size()) == LDNS_STATUS_OK);
  std::unique_ptr<ldns_pkt, PacketFree> packet(raw);
  Require(ldns_rr_list_rr_count(ldns_pkt_question(raw)) == 1);
  const ldns_rr* asked = ldns_rr_list_rr(ldns_pkt_question(raw), 0);
  const ldns_rdf* owner = ldns_rr_owner(asked);
  Require(std::equal(question.name.begin(), question.name.end(), ldns_rdf_data(owner),
                     ldns_rdf_data(owner) + ldns_rdf_size(owner)) &&
          ldns_rdf_size(owner) == question.name.size());
  Require(ldns_rr_get_type(asked) == question.type && ldns_rr_get_class(asked) == question.klass);
  Require(ldns_rr_list_rr_count(ldns_pkt_answer(raw)) == answers);
  Require(ldns_rr_list_rr_count(ldns_pkt_authority(raw)) == 0 &&
          ldns_rr_list_rr_count(ldns_pkt_additional(raw)) == 0 && ldns_pkt_tsig(raw) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DnsMessage message(data, data + size);
  const std::optional<DnsReading> reading = lumitrove::net::ReadDnsMessage(message);
  const std::optional<lumitrove::net::DnsWire> wire = lumitrove::net::ReadDnsWire(message);
  Require(reading.has_value() == wire.has_value());
  if (!reading || reading->wire.question_count != 1) return 0;
  Require(reading->question && reading->wire.id == wire->id &&
          reading->wire.questions.size() == wire->questions.size());
  for (const auto& record : reading->answers) {
    Require(record.data.data() >= message.data() &&
            record.data.data() + record.data.size() <= message.data() + message.size());
  }

  const lumitrove::ip::IpAddress address = lumitrove::ip::IpAddress::V4(0xc6120001);
  const std::optional<DnsMessage> reply =
      lumitrove::net::DnsReply({{address, 30}}, lumitrove::net::kRcodeNoError, message);
  Require(reply.has_value());
  const std::optional<DnsReading> read_back = lumitrove::net::ReadDnsMessage(*reply);
  Require(read_back && read_back->question);
  Require(read_back->wire.id == reading->wire.id &&
          read_back->wire.opcode == reading->wire.opcode &&
          read_back->wire.recursion_desired == reading->wire.recursion_desired &&
          read_back->wire.response && !read_back->wire.signed_message);
  Require(read_back->question->name == reading->question->name &&
          read_back->question->type == reading->question->type &&
          read_back->question->klass == reading->question->klass);
  Require(read_back->answers.size() == 1 && read_back->answers[0].data.size() == 4 &&
          std::equal(read_back->answers[0].data.begin(), read_back->answers[0].data.end(),
                     address.v4_bytes().begin()));
  RequireLdnsSees(*reply, *reading->question, 1);
  return 0;
}
