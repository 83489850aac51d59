#pragma once

// Test-only: DNS messages built to order, and a scripted DNS server on 127.0.0.1 (UDP and TCP on
// one port) whose answers, delays and faults a test decides.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/unique_fd.h"
#include "site-routing/dns_message.h"
#include "site-routing/dns_upstream.h"

namespace lumitrove::siterouting::testing_dns {

struct QuerySpec {
  std::string name = {};  // presentation form, e.g. "Example.COM."
  std::uint16_t type = kTypeA;
  std::uint16_t klass = kClassIN;
  std::uint16_t id = 0x1234;
  bool response = false;
  int questions = 1;  // the question is repeated this many times
};
DnsMessage MakeQuery(const QuerySpec& shape);

struct AnswerSpec {
  int rcode = kRcodeNoError;
  std::vector<std::string> records = {};  // zone-file lines, e.g. "x.net. 300 IN A 192.0.2.7"
  bool truncated = false;
  int id_delta = 0;
  std::string name_override = {};  // replaces the question's name
  bool response = true;
};
DnsMessage MakeAnswer(const DnsMessage& query, const AnswerSpec& shape);

// The answer section as zone-file lines (owner, TTL, class, type, data), and the flags.
struct Decoded {
  std::uint16_t id = 0;
  int rcode = -1;
  bool qr = false, ra = false, rd = false, aa = false, tc = false;
  std::vector<std::string> questions;
  std::vector<std::string> answers;
  std::size_t authority = 0, additional = 0;
};
Decoded Decode(const DnsMessage& message);

class ScriptedDnsServer {
 public:
  struct Reply {
    std::vector<DnsMessage> messages = {};  // UDP: each sent as a datagram; TCP: each framed
    std::chrono::milliseconds delay{0};
    bool tcp_short_length = false;  // TCP: announce 11 bytes instead
  };
  using Handler = std::function<Reply(const DnsMessage& query, bool tcp)>;

  explicit ScriptedDnsServer(Handler handler);
  ~ScriptedDnsServer();

  std::uint16_t port() const { return port_; }
  // "udp A Example.COM." for every query received.
  std::vector<std::string> Log() const;

 private:
  void Serve();
  void ServeTcp(base::UniqueFd conn);

  Handler handler_;
  base::UniqueFd udp_, tcp_, stop_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::thread thread_;
};

// Dials 127.0.0.1 at the port given for each server address, ignoring the port asked for; an
// address without a port fails to dial.
DialFunc LoopbackDial(std::vector<std::pair<network::IpAddress, std::uint16_t>> ports);

}  // namespace lumitrove::siterouting::testing_dns
