#pragma once

// DNS messages (RFC 1035) as they arrive, read by hand: the one reading of the library for every
// message a DNS server or a local program sends. Each record is framed by its stated data length,
// as the protocol frames it, and its data is kept as the bytes it came as; no other reader (ldns
// among them) ever parses outside bytes, so nothing can be hidden inside a record's data that a
// second reading would find. ldns only writes the messages this library builds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumitrove::net {

inline constexpr std::size_t kDnsHeaderBytes = 12;
inline constexpr std::size_t kMaxDnsMessageBytes = 65535;
inline constexpr std::uint16_t kTypeTSIG = 250;

// The header and the framing of a message that passed the walk.
struct DnsWire {
  std::uint16_t id = 0;
  bool response = false;
  std::uint8_t opcode = 0;
  bool truncated = false;
  bool recursion_desired = false;
  std::uint8_t rcode = 0;
  std::uint16_t question_count = 0;
  std::span<const std::uint8_t> questions;  // the question section's bytes as sent
  bool signed_message = false;              // its last additional record is a TSIG record
  // Labels and pointers the walk read to frame the names, which grow with the message's size and
  // not faster, however its pointers chain.
  std::uint32_t name_steps = 0;
};

// nullopt for a message shorter than its header or longer than 65,535 bytes, a name with a
// reserved label type, a compression pointer that does not point back before the one followed
// last (into the message after its header), or more than 255 bytes once its pointers are
// followed, a question or record that runs past the end, fewer questions or records than the
// header counts, and a TSIG record anywhere but as the last record of the additional section
// (where a message holds at most one). Bytes after the counted records are left alone.
std::optional<DnsWire> ReadDnsWire(std::span<const std::uint8_t> message);

struct DnsQuestionWire {
  std::vector<std::uint8_t> name;  // uncompressed wire form, in the case it was sent
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
};

struct DnsRecordWire {
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::uint32_t ttl = 0;
  std::span<const std::uint8_t> data;  // exactly the stated data length, never parsed further
};

// What a reader of the library takes from a message: its header, its first question (the only
// one a query to a resolver has; the others are walked, not kept) and its answer section. The
// spans point into the message read.
struct DnsReading {
  DnsWire wire;
  std::optional<DnsQuestionWire> question;
  std::vector<DnsRecordWire> answers;
};

// nullopt exactly where ReadDnsWire refuses the message.
std::optional<DnsReading> ReadDnsMessage(std::span<const std::uint8_t> message);

// Whether answer passes the hand walk and answers the query read by it: a response with the
// query's ID and opcode whose question section is, byte for byte, the query's, signed only when
// the query was (a server never signs the answer to an unsigned query).
bool WireAnswers(const DnsWire& query, std::span<const std::uint8_t> answer);

}  // namespace lumitrove::net
