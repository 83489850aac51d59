/*
 * Asks the tunnel's DNS servers one after another with UDP packets it builds itself, and
 * recognises a reply by the port its question left from. While a question is out it sits in
 * pending_ under that port, with a matching entry in deadlines_; the two are added and removed
 * together under mu_. Whoever takes the entry out owns the question: Offer on an answer, Expire on
 * silence, AskFrom when the send fails. The owner then calls done or goes on to the next server,
 * with mu_ released.
 */
#include "dataplane/engine/tunnel_dns.h"

#include <algorithm>

#include "dataplane/engine/dns_packets.h"
#include "siterouting/dns_upstream.h"

namespace lumitrove::engine {
namespace {

using base::Error;

constexpr std::size_t kPorts = kTunnelDnsPortsLast - kTunnelDnsPortsFirst + 1;

// Writes four bytes for IPv4 and leaves the other twelve as they were, so comparing whole arrays
// needs `out` zeroed beforehand, as SameAddress does.
void CopyAddress(const ip::IpAddress& address, std::array<std::uint8_t, 16>& out) {
  if (address.is_v4()) {
    const auto bytes = address.v4_bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
  } else {
    const auto bytes = address.v6_bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
  }
}

bool SameAddress(const ip::IpAddress& address, const ip::FlowKey& key) {
  if (key.family != (address.is_v4() ? 4 : 6)) return false;
  std::array<std::uint8_t, 16> bytes{};
  CopyAddress(address, bytes);
  return bytes == key.source;
}

}  // namespace

TunnelDnsExchange::TunnelDnsExchange(Options options) : options_(std::move(options)) {
  timer_ = std::thread([this] { Expire(); });
}

TunnelDnsExchange::~TunnelDnsExchange() { Close(); }

void TunnelDnsExchange::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    pending_.clear();
    deadlines_.clear();
    wake_.notify_all();
  }
  // Joined with mu_ released, because Expire must retake it to leave its wait and see closed_.
  // Close must not be called on the timer thread, from a Done it runs for instance, as a thread
  // cannot join itself.
  timer_.join();
}

void TunnelDnsExchange::Ask(net::DnsMessage query, net::DnsSummary summary, Done done) {
  AskFrom(
      DnsQuestion::First(std::move(query), std::move(summary), std::move(done), options_.overall));
}

void TunnelDnsExchange::AskFrom(DnsQuestion q) {
  for (; q.server < options_.servers.size(); ++q.server) {
    if (q.TimeUp()) break;
    const ip::IpAddress& server = options_.servers[q.server];
    const auto source =
        std::find_if(options_.sources.begin(), options_.sources.end(),
                     [&](const ip::IpAddress& a) { return a.is_v4() == server.is_v4(); });
    if (source == options_.sources.end()) {
      q.last = Error("no tunnel address for the DNS server");
      continue;
    }
    if (!FitsDatagram(server.is_v4() ? 4 : 6, q.query.size())) {
      q.last = Error("DNS request too large");
      continue;
    }
    ip::FlowKey key;
    key.family = server.is_v4() ? 4 : 6;
    CopyAddress(*source, key.source);
    CopyAddress(server, key.destination);
    key.destination_port = kDnsPort;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (pending_.size() >= kPorts) {
        q.last = Error("too many DNS questions");
        // Another server would meet the same shortage of ports, so the question ends here instead
        // of moving on.
        break;
      }
      // Ends because fewer than kPorts questions are pending, so some port is free. The wrap is
      // explicit: 65535 goes to kTunnelDnsPortsFirst, where adding one would give 0 in 16 bits.
      while (pending_.contains(next_port_)) {
        next_port_ = next_port_ == kTunnelDnsPortsLast ? kTunnelDnsPortsFirst : next_port_ + 1;
      }
      key.source_port = next_port_;
      next_port_ = next_port_ == kTunnelDnsPortsLast ? kTunnelDnsPortsFirst : next_port_ + 1;
    }
    const std::vector<std::uint8_t> packet = ip::BuildUdp(key, q.query);
    // With the default 6000 and 7000 ms, a first server that stays silent leaves the second about
    // 1000 ms.
    const Clock::time_point deadline = std::min(Clock::now() + options_.per_server, q.give_up);
    {
      std::lock_guard lock(mu_);
      // Close may have run while the packet was built, and an entry added now would miss its
      // clearing.
      if (closed_) return;
      deadlines_.emplace(deadline, key.source_port);
      // The timer already wakes by then unless this deadline is the earliest.
      if (deadline < wake_at_) wake_.notify_one();
      // Registered before the send, since the answer can reach Offer on another thread before send
      // returns. From here the question belongs to pending_ and q no longer holds it.
      pending_.emplace(key.source_port, Pending{std::move(q), server, deadline});
    }
    const base::Status sent = options_.send(packet);
    if (sent.ok()) return;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(key.source_port);
      if (it == pending_.end()) return;  // settled meanwhile (closed, or timed out)
      q = std::move(it->second.question);
      deadlines_.erase({it->second.deadline, key.source_port});
      pending_.erase(it);
    }
    q.last = sent.error();
  }
  std::move(q).Fail();
}

bool TunnelDnsExchange::Offer(std::span<const std::uint8_t> packet) {
  const std::optional<UdpPorts> ports = PeekUdpPorts(packet);
  if (!ports || ports->source != kDnsPort || ports->destination < kTunnelDnsPortsFirst) {
    return false;
  }
  std::optional<DnsDatagram> datagram = ParseDatagram(packet);
  if (!datagram) return false;
  DnsQuestion q;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(ports->destination);
    // As a socket connected to the server would, only the server's own datagram counts.
    if (it == pending_.end() || !SameAddress(it->second.server, datagram->key)) return false;
    q = std::move(it->second.question);
    deadlines_.erase({it->second.deadline, ports->destination});
    pending_.erase(it);
  }
  // The first datagram decides: a mismatched one gives the server up for the next.
  if (base::Status matched = siterouting::CheckDnsAnswer(q.summary, datagram->message);
      !matched.ok()) {
    q.last = matched.error();
    ++q.server;
    AskFrom(std::move(q));
  } else {
    q.done(q.query, std::move(datagram->message));
  }
  return true;
}

void TunnelDnsExchange::Expire() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    const Clock::time_point now = Clock::now();
    if (deadlines_.empty() || deadlines_.begin()->first > now) {
      // With nothing due the timer sleeps a server's time: a question asked meanwhile is due
      // later than that, so asking one never has to wake this thread.
      wake_at_ = deadlines_.empty() ? now + options_.per_server : deadlines_.begin()->first;
      wake_.wait_until(lock, wake_at_);
      continue;
    }
    const std::uint16_t port = deadlines_.begin()->second;
    deadlines_.erase(deadlines_.begin());
    auto it = pending_.find(port);
    DnsQuestion q = std::move(it->second.question);
    pending_.erase(it);
    // AskFrom locks mu_ itself and its send may wait, so the lock is released here; closed_ is
    // read again once it is retaken.
    lock.unlock();
    q.last = Error::DeadlineExceeded();
    ++q.server;
    AskFrom(std::move(q));
    lock.lock();
  }
}

}  // namespace lumitrove::engine
