/*
 * Moves each DNS question from the asking thread to one waiting thread, which keeps it until it is
 * settled or dropped. Ask picks a waiter in turn and Hand puts the question into its inbox under
 * mu_; Run empties the inbox, AskFrom sends and files the question under a new id, and epoll or
 * the deadline brings it back. An answer that matches ends it, and a failure or silence sends it
 * through AskFrom again with the next server. out_ counts a question from Hand until just before
 * its callback runs.
 */
#include "dataplane/engine/direct_dns.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dataplane/engine/dns_packets.h"
#include "siterouting/dns_upstream.h"

namespace lumitrove::engine {
namespace {

using base::Error;

// Socket ids start at 1, so 0 is free to mark the wake descriptor.
constexpr uint64_t kWakeId = 0;
constexpr size_t kMaxAnswer = 65535;
constexpr int kEventsPerWait = 64;

}  // namespace

base::Result<std::unique_ptr<DirectDnsExchange>> DirectDnsExchange::Create(Options options) {
  std::unique_ptr<DirectDnsExchange> exchange(new DirectDnsExchange(std::move(options)));
  // At least one waiter is made even when options ask for 0, since Ask takes a remainder by their
  // number.
  for (size_t i = 0; i < std::max<size_t>(exchange->options_.waiters, 1); ++i) {
    base::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    base::WakeFd wake;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (!epoll || wake.get() < 0 ||
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) {
      return Error::FromErrno("DNS waiting set-up failed", errno);
    }
    exchange->waiters_.push_back(
        std::make_unique<Waiter>(exchange->options_, std::move(epoll), std::move(wake)));
  }
  return exchange;
}

DirectDnsExchange::~DirectDnsExchange() { Close(); }

void DirectDnsExchange::Close() {
  // Stopped waiters stay in the list, so a later Ask still finds one and gets its refusal. Not to
  // be called from a Done: that runs on a waiting thread, which cannot join itself.
  for (auto& waiter : waiters_) waiter->Stop();
}

bool DirectDnsExchange::Ask(net::DnsMessage query, net::DnsSummary summary, Done done) {
  // In turn: a run of questions spreads over the waiting threads.
  Waiter& waiter =
      *waiters_[next_waiter_.fetch_add(1, std::memory_order_relaxed) % waiters_.size()];
  return waiter.Hand(
      DnsQuestion::First(std::move(query), std::move(summary), std::move(done), options_.overall));
}

DirectDnsExchange::Waiter::Waiter(const Options& options, base::UniqueFd epoll, base::WakeFd wake)
    : options_(options), epoll_(std::move(epoll)), wake_(std::move(wake)) {
  // Started in the body, once the other members exist, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

DirectDnsExchange::Waiter::~Waiter() { Stop(); }

void DirectDnsExchange::Waiter::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // The thread may be in epoll_wait for as long as per_server; the signal lets it see stopped_
  // now.
  wake_.Signal();
  thread_.join();
  // The thread is gone: what it held goes, unanswered.
  inbox_.clear();
  pending_.clear();
  deadlines_.clear();
}

bool DirectDnsExchange::Waiter::Hand(DnsQuestion question) {
  // The limit is split evenly and rounded down: 512 over 4 waiters gives 128 each, 10 over 4 gives
  // 2. One waiter can thus refuse while another has room.
  const size_t limit =
      std::max<size_t>(options_.max_questions / std::max<size_t>(options_.waiters, 1), 1);
  bool wake;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || out_ >= limit) return false;
    ++out_;
    inbox_.push_back(std::move(question));
    // Only the first question handed to a sleeping thread signals; clearing the flag spares the
    // following ones the system call.
    wake = asleep_;
    asleep_ = false;
  }
  if (wake) wake_.Signal();
  return true;
}

void DirectDnsExchange::Waiter::AskFrom(DnsQuestion q) {
  for (; q.server < options_.servers.size(); ++q.server) {
    if (q.TimeUp()) break;
    const ip::IpAddress& server = options_.servers[q.server];
    // Checked per server because the room in a datagram depends on the address family.
    if (!FitsDatagram(server.is_v4() ? 4 : 6, q.query.size())) {
      q.last = Error("DNS request too large");
      continue;
    }
    // A UDP socket is connected as soon as it is made: the dial never waits.
    base::Result<base::UniqueFd> socket = options_.dial({}, "udp", server, kDnsPort);
    if (!socket.ok()) {
      q.last = std::move(socket).error();
      continue;
    }
    if (::send(socket->get(), q.query.data(), q.query.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(q.query.size())) {
      q.last = Error::FromErrno("dns send", errno);
      continue;
    }
    const uint64_t id = next_id_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    // Registered after the send without losing a quick answer: epoll is level-triggered here and
    // reports data that is already waiting.
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket->get(), &event) != 0) {
      q.last = Error::FromErrno("dns wait", errno);
      continue;
    }
    // With the defaults, a silent first server uses 6 s and the second gets only the 1 s left of
    // the overall 7 s.
    const Clock::time_point deadline = std::min(Clock::now() + options_.per_server, q.give_up);
    // The id keeps questions with equal deadlines apart in the set.
    deadlines_.emplace(deadline, id);
    pending_.emplace(id, Pending{std::move(q), *std::move(socket), deadline});
    return;
  }
  {
    std::lock_guard lock(mu_);
    // The place is given back before the callback, so a Done that asks again can find room, and
    // the lock is released first because that Ask may need it.
    --out_;
  }
  std::move(q).Fail();
}

std::optional<DirectDnsExchange::Pending> DirectDnsExchange::Waiter::Take(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending_.erase(it);
  // Both containers must lose the entry together; the stored deadline rebuilds the exact key of
  // the set.
  deadlines_.erase({p.deadline, id});
  return p;
}

void DirectDnsExchange::Waiter::Run() {
  pthread_setname_np(pthread_self(), "direct-dns");
  std::vector<uint8_t> buffer(kMaxAnswer);
  epoll_event events[kEventsPerWait];
  std::vector<DnsQuestion> handed;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      handed.swap(inbox_);
    }
    // Servers silent past their time: the question goes on to the next server.
    const Clock::time_point now = Clock::now();
    // Expired questions are collected first and sent below, so this loop never meets the deadlines
    // that sending adds.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      std::optional<Pending> p = Take(deadlines_.begin()->second);
      p->question.last = Error::DeadlineExceeded();
      ++p->question.server;
      handed.push_back(std::move(p->question));
    }
    if (!handed.empty()) {
      for (DnsQuestion& q : handed) AskFrom(std::move(q));
      handed.clear();
      // Sending took time, so the inbox and the deadlines are looked at again before any sleep.
      continue;
    }
    const Clock::time_point wake_at =
        deadlines_.empty() ? now + options_.per_server : deadlines_.begin()->first;
    // Rounded up: 0.4 ms cut to 0 would make the loop spin until the deadline.
    const int timeout_ms =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count());
    {
      std::lock_guard lock(mu_);
      // A question handed over since the swap saw asleep_ false and gave no signal. Checking the
      // inbox under the lock that sets the flag keeps it from lying there until the timeout.
      if (!inbox_.empty()) continue;
      asleep_ = true;
    }
    const int n = ::epoll_wait(epoll_.get(), events, kEventsPerWait, timeout_ms);
    {
      std::lock_guard lock(mu_);
      asleep_ = false;
    }
    // On failure, such as an interrupted wait, n is -1 and the outer loop simply starts again.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeId) {
        wake_.Drain();
      } else {
        Answered(events[i].data.u64, buffer);
      }
    }
  }
}

void DirectDnsExchange::Waiter::Answered(uint64_t id, std::span<uint8_t> buffer) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  const ssize_t n = ::recv(it->second.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  // Readiness without a datagram settles nothing: the question stays pending under its old
  // deadline.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Saved now, because closing the socket in the next statement may change errno.
  const int error = n < 0 ? errno : 0;
  DnsQuestion q = std::move(Take(id)->question);  // its socket closes here
  if (n < 0) {
    q.last = Error::FromErrno("dns receive", error);
    ++q.server;
    return AskFrom(std::move(q));
  }
  net::DnsMessage answer(buffer.begin(), buffer.begin() + n);
  // The first datagram decides: a mismatched one gives the server up for the next.
  if (base::Status matched = siterouting::CheckDnsAnswer(q.summary, answer); !matched.ok()) {
    q.last = matched.error();
    ++q.server;
    return AskFrom(std::move(q));
  }
  {
    std::lock_guard lock(mu_);
    --out_;
  }
  q.done(q.query, std::move(answer));
}

}  // namespace lumitrove::engine
