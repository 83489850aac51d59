#pragma once

// DNS questions asked of the tunnel's servers as datagrams of the engine's own: built here from
// a tunnel address and a port the outbound stack never uses, handed to the tunnel device as the
// stack's packets are, and their answers picked out of what the device writes before it reaches
// the stack. No socket and no task: a question leaves on the thread that read it from the local
// TUN and its answer goes on, on the thread that opened it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "base/result.h"
#include "dataplane/engine/dns_question.h"
#include "dataplane/netstack/stack.h"
#include "ip/ip_address.h"
#include "net/dns_message.h"

namespace lumitrove::engine {

// The source ports of these questions; the outbound stack's own sockets take theirs below.
inline constexpr std::uint16_t kTunnelDnsPortsFirst = netstack::kEphemeralPortsLast + 1;
inline constexpr std::uint16_t kTunnelDnsPortsLast = 65535;

class TunnelDnsExchange {
 public:
  struct Options {
    std::vector<ip::IpAddress> servers;  // asked in this order, each once
    std::vector<ip::IpAddress> sources;  // the tunnel's addresses
    // Hands one packet to the tunnel device; may wait while its queue is full.
    std::function<base::Status(std::span<const std::uint8_t>)> send;
    std::chrono::milliseconds per_server{6000};  // a server's time to answer
    std::chrono::milliseconds overall{7000};     // the question's, across servers
  };
  // Called exactly once per question that Ask took, on whichever thread settled it, never under a
  // lock of this object.
  using Done = DnsDone;

  explicit TunnelDnsExchange(Options options);
  ~TunnelDnsExchange();  // Close
  TunnelDnsExchange(const TunnelDnsExchange&) = delete;
  TunnelDnsExchange& operator=(const TunnelDnsExchange&) = delete;

  // Asks the first server. The answer must be a response with the query's ID and exactly its
  // question, else the next server is asked ("mismatched DNS response"); so is it when the
  // server stays silent for per_server. Errors: "DNS server unavailable" without servers,
  // "too many DNS questions" with every port in use, "no tunnel address for the DNS server",
  // "DNS request too large" for a query that does not fit a datagram to the server.
  // `summary` is the query's.
  void Ask(net::DnsMessage query, net::DnsSummary summary, Done done);

  // A packet out of the tunnel: true when it was the answer to one of the questions (taken
  // here; it must not go on to the stack).
  bool Offer(std::span<const std::uint8_t> packet);

  // Questions still out are dropped, their Done never called. Safe to repeat.
  void Close();

 private:
  using Clock = DnsQuestion::Clock;
  struct Pending {
    DnsQuestion question;
    ip::IpAddress server;
    Clock::time_point deadline;
  };

  // Sends to question.server and onwards until one send works; calls done when none does.
  void AskFrom(DnsQuestion question);
  void Expire();

  const Options options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::uint16_t, Pending> pending_;  // by source port
  std::set<std::pair<Clock::time_point, std::uint16_t>> deadlines_;
  std::uint16_t next_port_ = kTunnelDnsPortsFirst;
  Clock::time_point wake_at_ = Clock::time_point::max();
  bool closed_ = false;
  std::thread timer_;  // fails the questions whose server stayed silent
};

}  // namespace lumitrove::engine
