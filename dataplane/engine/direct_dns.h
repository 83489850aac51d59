#pragma once

// DNS questions asked of the physical network's servers over UDP, each on a protected socket of
// its own (a port of its own, as a resolver asks). The thread that read a question from the
// local TUN only hands it to one of a few waiting threads in turn; each of those sends what it
// is handed, waits for every answer of its questions at once and passes them on. No task is
// started and no thread blocks per question, and a waiting thread busy with questions is never
// woken for the next.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "dataplane/engine/dns_question.h"
#include "dataplane/engine/resolvers.h"
#include "ip/ip_address.h"
#include "net/dns_message.h"

namespace lumitrove::engine {

class DirectDnsExchange {
 public:
  struct Options {
    std::vector<ip::IpAddress> servers;          // asked in this order, each once
    SocketDial dial;                             // the protected sockets, "udp" to port 53
    std::chrono::milliseconds per_server{6000};  // a server's time to answer
    std::chrono::milliseconds overall{7000};     // the question's, across servers
    size_t max_questions = 512;                  // out at once; Ask refuses more
    size_t waiters = 4;                          // waiting threads
  };
  // Called exactly once per question that Ask took, on a waiting thread, never under a lock of
  // this object.
  using Done = DnsDone;

  // Errors: "DNS waiting set-up failed: ...".
  static base::Result<std::unique_ptr<DirectDnsExchange>> Create(Options options);
  ~DirectDnsExchange();  // Close
  DirectDnsExchange(const DirectDnsExchange&) = delete;
  DirectDnsExchange& operator=(const DirectDnsExchange&) = delete;

  // Asks the first server. The answer must be a response with the query's ID and exactly its
  // question, else the next server is asked ("mismatched DNS response"); so is it when the
  // server stays silent for per_server or its socket fails. Errors: "DNS server unavailable"
  // without servers, "DNS request too large". False (done not called) when max_questions are
  // out already or the exchange is closed: the question is dropped, as a full queue drops a
  // datagram.
  bool Ask(net::DnsMessage query, net::DnsSummary summary, Done done);

  // Questions still out are dropped, their Done never called. Safe to repeat.
  void Close();

 private:
  using Clock = DnsQuestion::Clock;
  struct Pending {
    DnsQuestion question;
    base::UniqueFd socket;
    Clock::time_point deadline;
  };

  // One waiting thread with its questions. Only its thread touches pending and deadlines; the
  // inbox is the hand-over, under mu.
  class Waiter {
   public:
    Waiter(const Options& options, base::UniqueFd epoll, base::WakeFd wake);
    ~Waiter();  // Stop
    // Hands a question over; false once stopped or with max_questions of its own out.
    bool Hand(DnsQuestion question);
    void Stop();

   private:
    void Run();
    // Asks question.server and onwards until one send works; calls done when none does.
    void AskFrom(DnsQuestion question);
    // The question's socket is readable (or failed): its first datagram settles it.
    void Answered(uint64_t id, std::span<uint8_t> buffer);
    std::optional<Pending> Take(uint64_t id);

    const Options& options_;
    const base::UniqueFd epoll_;
    // A question handed over while asleep, or stopping. In epoll_ until that closes, right
    // after this goes back to the spare list.
    const base::WakeFd wake_;
    std::mutex mu_;
    std::vector<DnsQuestion> inbox_;
    size_t out_ = 0;       // questions taken and not yet settled
    bool asleep_ = false;  // in epoll_wait with nothing left to do
    bool stopped_ = false;
    std::unordered_map<uint64_t, Pending> pending_;  // by id, the socket's epoll data
    std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;
    uint64_t next_id_ = 1;
    std::thread thread_;
  };

  explicit DirectDnsExchange(Options options) : options_(std::move(options)) {}

  const Options options_;
  std::vector<std::unique_ptr<Waiter>> waiters_;
  std::atomic<size_t> next_waiter_{0};
};

}  // namespace lumitrove::engine
