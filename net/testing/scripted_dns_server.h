#pragma once

// Test-only: DNS messages built to order, and a scripted DNS server (UDP and TCP on one port, by
// default on 127.0.0.1) whose answers, delays and faults a test decides.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "ip/ip_address.h"
#include "net/dns_exchange.h"

namespace lumitrove::net::testing {

struct QueryShape {
  std::string name = {};  // presentation form, e.g. "Example.COM."
  std::uint16_t type = 1;
  std::uint16_t klass = 1;
  std::uint16_t id = 0x1234;
  bool response = false;
  int questions = 1;  // the question is repeated this many times
};
DnsMessage MakeQuery(const QueryShape& shape);

struct DnsQuestion {
  std::uint16_t id = 0;
  std::string name;  // as sent, with the final dot
  std::uint16_t type = 0;
};

// The query's first question; nullopt when it does not parse or has none.
std::optional<DnsQuestion> ReadQuestion(const DnsMessage& query);

struct AnswerShape {
  int rcode = 0;
  std::vector<std::string> records = {};      // zone-file lines, e.g. "x.net. 300 IN A 192.0.2.7"
  std::vector<ip::IpAddress> addresses = {};  // each an A or AAAA record of the question's name
  bool truncated = false;
  int id_delta = 0;                // added to the query's ID
  std::string name_override = {};  // replaces the question's name, also in `addresses`' records
  bool response = true;            // false sends the message as a query
};
// The answer to query: its ID, RD bit and questions, then the records the shape names.
DnsMessage MakeAnswer(const DnsMessage& query, const AnswerShape& shape);

// Raw records for what ldns cannot build: a TSIG record (owner the root, algorithm
// hmac-sha256, an empty MAC) and an EDNS0 OPT record with a 1232-byte payload size.
DnsMessage TsigRecord(std::uint16_t original_id);
DnsMessage OptRecord();

// The header's count of each section, by its offset in the header.
enum class DnsSection { kAnswer = 6, kAuthority = 8, kAdditional = 10 };
// The message with the records appended at its end and the section's count raised by their number
// and `missing` more, as if the message had been cut short. The section must be the last one with
// records.
DnsMessage AppendRecords(DnsMessage message, DnsSection section,
                         const std::vector<DnsMessage>& records, int missing = 0);

// The answer section as zone-file lines (owner, TTL, class, type, data), and the flags.
struct DecodedDns {
  std::uint16_t id = 0;
  int rcode = -1;  // -1 when the message does not parse
  bool qr = false, ra = false, rd = false, aa = false, tc = false;
  std::vector<std::string> questions;  // "example.com. A"
  std::vector<std::string> answers;
  std::size_t authority = 0, additional = 0;
};
DecodedDns DecodeDns(const DnsMessage& message);

class ScriptedDnsServer {
 public:
  struct Reply {
    std::vector<DnsMessage> messages = {};  // UDP: each sent as a datagram; TCP: each framed
    std::chrono::milliseconds delay{0};
    bool tcp_short_length = false;  // TCP: announce 11 bytes instead
  };
  using Handler = std::function<Reply(const DnsMessage& query, bool tcp)>;

  // Listens on address:port (port 0: one the system picks) in the network namespace of the
  // calling thread.
  explicit ScriptedDnsServer(Handler handler,
                             ip::IpAddress address = ip::IpAddress::V4({127, 0, 0, 1}),
                             std::uint16_t port = 0);
  ~ScriptedDnsServer();
  ScriptedDnsServer(const ScriptedDnsServer&) = delete;
  ScriptedDnsServer& operator=(const ScriptedDnsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Dials this server over "udp" or "tcp".
  DnsDial Dialer() const;
  // "udp example.com. A" for every query received, "udp ?" for one without a question.
  std::vector<std::string> Log() const;

 private:
  void Serve();
  void ServeTcp(base::UniqueFd conn);
  Reply Answer(const DnsMessage& query, bool tcp);

  Handler handler_;
  ip::IpAddress address_;
  base::UniqueFd udp_, tcp_;
  base::WakeFd stop_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::thread thread_;
};

// Dials 127.0.0.1 at the port given for each server address, ignoring the port asked for; an
// address without a port fails to dial.
std::function<base::Result<base::UniqueFd>(const base::Context& ctx, std::string_view network,
                                           const ip::IpAddress& address, std::uint16_t port)>
LoopbackDial(std::vector<std::pair<ip::IpAddress, std::uint16_t>> ports);

}  // namespace lumitrove::net::testing
