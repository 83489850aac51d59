#pragma once

// DNS messages (RFC 1035): the stub resolver's address queries and the answers it reads, and what
// the DNS proxy reads from queries and answers and writes in its replies. Messages are read by
// the library's own walk (dns_wire.h) and written by ldns, which never reads outside bytes.
// Question names are compared by their wire bytes, letter case included.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"
#include "net/dns_exchange.h"

namespace lumitrove::net {

// A recursive query for the A (or, with ipv6, AAAA) records of an absolute name, with a fresh
// random ID and an EDNS0 payload size of 1232 bytes.
base::Result<DnsMessage> BuildAddressQuery(const std::string& fqdn, bool ipv6);

struct AddressAnswer {
  enum class Outcome {
    kAnswered,    // NOERROR, with the records found (maybe none)
    kNoSuchName,  // NXDOMAIN
    kFailed,      // any other answer; failure says why
  };
  Outcome outcome = Outcome::kFailed;
  std::vector<ip::IpAddress> addresses;  // the answer section's A (or AAAA) records of class IN
  std::string failure;
};

// Reads an answer to an address query; outside input, so every malformed message is kFailed.
AddressAnswer ReadAddressAnswer(const DnsMessage& message, bool ipv6);

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAAAA = 28;
inline constexpr std::uint16_t kTypeSVCB = 64;
inline constexpr std::uint16_t kTypeHTTPS = 65;
inline constexpr std::uint16_t kClassIN = 1;
inline constexpr int kRcodeNoError = 0;
inline constexpr int kRcodeServFail = 2;

// What the proxy needs of one parsed message.
struct DnsSummary {
  std::uint16_t id = 0;
  bool response = false;
  bool truncated = false;
  int rcode = 0;
  std::size_t question_count = 0;
  // Of the first question, when there is one.
  std::string name;                     // presentation form with its final dot, as sent
  std::vector<std::uint8_t> name_wire;  // uncompressed wire form, as sent
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::vector<std::uint16_t> answer_types;  // the type of each answer-section record
};

// nullopt when the message does not parse.
std::optional<DnsSummary> SummarizeDns(const DnsMessage& message);

// One answer record for the question's name: TTL in seconds, the address as its data (A for
// IPv4, AAAA for IPv6).
struct AnswerRecord {
  ip::IpAddress address;
  std::uint32_t ttl = 0;
};

// A response to the query: its ID, opcode and recursion-desired flag, the response and
// recursion-available flags, no other flag, the given code, the query's question section and the
// given answers owned by the question's name as asked; no authority or additional records (the
// query's EDNS record is not echoed); names compressed. nullopt when the query does not parse
// or holds more than one question.
std::optional<DnsMessage> DnsReply(const std::vector<AnswerRecord>& answers, int rcode,
                                   const DnsMessage& query);

// SERVFAIL for a query that parses and has exactly one question; nullopt otherwise (no reply).
std::optional<DnsMessage> DnsFailure(const DnsMessage& query);

}  // namespace lumitrove::net
