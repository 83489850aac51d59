#pragma once

// Test-only: a DNS server on 127.0.0.1 (UDP and TCP on one port) whose answers a test decides,
// down to spoofed datagrams and truncation, and helpers that build those answers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/unique_fd.h"
#include "internal/network/dns_exchange.h"
#include "internal/network/ip_address.h"

namespace lumitrove::network {

struct DnsQuestion {
  std::uint16_t id = 0;
  std::string name;  // as sent, with the final dot
  std::uint16_t type = 0;
};

// The query's first question; nullopt when it does not parse.
std::optional<DnsQuestion> ReadQuestion(const DnsMessage& query);

struct AnswerSpec {
  int rcode = 0;
  std::vector<IpAddress> addresses = {};  // each becomes an A or AAAA record of the question's name
  bool truncated = false;
  int id_delta = 0;                // added to the query's ID
  std::string name_override = {};  // replaces the question's name when set
  bool query_bit = false;          // sends the message as a query instead of a response
};

DnsMessage MakeAnswer(const DnsMessage& query, const AnswerSpec& shape);

class FakeDnsServer {
 public:
  // Returns the datagrams to send for one query; over TCP only the first is sent.
  using Handler = std::function<std::vector<DnsMessage>(const DnsMessage& query, bool tcp)>;

  explicit FakeDnsServer(Handler handler);
  ~FakeDnsServer();

  std::uint16_t port() const { return port_; }
  // Dials this server over "udp" or "tcp".
  DnsDial Dialer() const;
  // The questions received so far, "udp A name." or "tcp AAAA name.".
  std::vector<std::string> Log() const;

 private:
  void Serve();

  Handler handler_;
  base::UniqueFd udp_, tcp_, stop_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::thread thread_;
};

}  // namespace lumitrove::network
