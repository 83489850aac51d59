#pragma once

// DNS messages read by hand before ldns sees them. A DNS server or a local program decides what
// arrives, and ldns 1.8 loses memory on some shapes it is handed (it keeps one TSIG record per
// message, so a second one in the additional section leaks the first, whether or not the rest of
// the message parses). Every message is therefore walked here first, within its bounds and
// without allocating: the header, each question and each record's owner name, type and data
// length. Only messages that pass reach ldns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumitrove::net {

inline constexpr std::size_t kDnsHeaderBytes = 12;
inline constexpr std::size_t kMaxDnsMessageBytes = 65535;
inline constexpr std::uint16_t kTypeTSIG = 250;

// What the hand walk tells of a message that passed it.
struct DnsWire {
  std::uint16_t id = 0;
  bool response = false;
  std::uint8_t opcode = 0;
  std::uint16_t question_count = 0;
  std::span<const std::uint8_t> questions;  // the question section's bytes as sent
  bool signed_message = false;              // its last additional record is a TSIG record
};

// nullopt for a message shorter than its header or longer than 65,535 bytes, a name with a
// reserved label type or more than 255 bytes in place, a question or record that runs past the
// end, fewer questions or records than the header counts, and a TSIG record anywhere but as the
// last record of the additional section (where a message holds at most one). Bytes after the
// counted records are left alone, as ldns leaves them.
std::optional<DnsWire> ReadDnsWire(std::span<const std::uint8_t> message);

// Whether answer passes the hand walk and answers the query read by it: a response with the
// query's ID and opcode whose question section is, byte for byte, the query's, signed only when
// the query was (a server never signs the answer to an unsigned query).
bool WireAnswers(const DnsWire& query, std::span<const std::uint8_t> answer);

}  // namespace lumitrove::net
