/*
 * Fires the peers' timers from a single loop: run what is due, find the earliest deadline left,
 * sleep until then. A timer is an atomic deadline with 0 for off, and arming one earlier than the
 * planned wake cuts the sleep short. Protocol events arm and cancel timers through the Timers
 * methods, while the Expired methods act once a deadline has passed. The latter run with state_mu_
 * held shared, so they must not lock it themselves.
 */
#include "dataplane/awg/timers.h"

#include <shared_mutex>

#include "dataplane/awg/crypto.h"
#include "dataplane/awg/device.h"
#include "dataplane/awg/wire_random.h"

namespace lumitrove::awg {

int64_t SteadyNanos(Timer::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void Timer::Arm(Clock::time_point deadline) {
  // Clamped to 1 because a stored 0 means off.
  int64_t ns = std::max<int64_t>(SteadyNanos(deadline), 1);
  // The store must come before Armed reads next_wake_, mirroring the scan, which stores next_wake_
  // before it reads deadlines. With both sequentially consistent, either the scan sees this
  // deadline or Armed sees INT64_MAX and kicks.
  deadline_.store(ns, std::memory_order_seq_cst);
  if (scheduler_ != nullptr) scheduler_->Armed(ns);
}

bool Timer::TakeIfDue(int64_t now_ns) {
  int64_t d = deadline_.load();
  // The exchange succeeds only while the deadline is still the one read, so a timer cancelled or
  // moved in between does not fire.
  return d != 0 && d <= now_ns && deadline_.compare_exchange_strong(d, 0);
}

void TimerScheduler::Armed(int64_t deadline_ns) {
  // An arming at or after the planned wake needs no kick, as the scan at that wake will find it.
  // This keeps the mutex out of most such calls: with a wake planned in 5 s, arming for 8 s
  // returns here.
  if (deadline_ns >= next_wake_.load(std::memory_order_seq_cst)) return;
  std::lock_guard lock(mu_);
  // The flag outlasts the notification, so a kick that lands between the scan and the sleep still
  // makes Wait return.
  kicked_ = true;
  cv_.notify_one();
}

void TimerScheduler::BeginScan() { next_wake_.store(INT64_MAX, std::memory_order_seq_cst); }

void TimerScheduler::Wait(int64_t next_ns) {
  std::unique_lock lock(mu_);
  // No deadline is stored as INT64_MAX, so a new arming counts as earlier and wakes the thread.
  next_wake_.store(next_ns == 0 ? INT64_MAX : next_ns, std::memory_order_seq_cst);
  auto woken = [this] { return kicked_ || stopped_.load(); };
  if (next_ns == 0) {
    cv_.wait(lock, woken);
  } else {
    cv_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(next_ns)), woken);
  }
  // One wake uses up the kick however many armings it stood for, since the next scan reads all
  // deadlines.
  kicked_ = false;
}

void TimerScheduler::Stop() {
  // Without the lock, the notification could fall between Wait's test of stopped_ and its sleep,
  // and be lost.
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

void Device::RoutineTimers() {
  pthread_setname_np(pthread_self(), "awg-timers");
  while (!scheduler_.stopped()) {
    // During the scan every arming counts as earlier than the next wake, so none is missed.
    scheduler_.BeginScan();
    int64_t next = 0;
    {
      // Held for the walk over peers_ and released before Wait, so the thread does not sleep with
      // it.
      std::shared_lock state(state_mu_);
      int64_t now = SteadyNanos(Clock::now());
      for (auto& peer : peers_) FireTimers(*peer, now);
      // A second pass, because the handlers may arm timers again. A deadline that has passed
      // meanwhile just makes Wait return at once.
      for (auto& peer : peers_) {
        PeerTimers& t = peer->timers;
        for (const Timer* timer : {&t.retransmit_handshake, &t.send_keepalive, &t.new_handshake,
                                   &t.zero_key_material, &t.persistent_keepalive}) {
          int64_t d = timer->Deadline();
          if (d != 0 && (next == 0 || d < next)) next = d;
        }
      }
    }
    scheduler_.Wait(next);
  }
}

void Device::FireTimers(Peer& peer, int64_t now) {
  PeerTimers& t = peer.timers;
  if (t.retransmit_handshake.TakeIfDue(now)) ExpiredRetransmitHandshake(peer);
  if (t.send_keepalive.TakeIfDue(now)) ExpiredSendKeepalive(peer);
  if (t.new_handshake.TakeIfDue(now)) ExpiredNewHandshake(peer);
  if (t.zero_key_material.TakeIfDue(now)) ExpiredZeroKeyMaterial(peer);
  if (t.persistent_keepalive.TakeIfDue(now)) ExpiredPersistentKeepalive(peer);
}

Device::Clock::duration Device::Jitter() const {
  auto max_ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timings.max_jitter);
  // A maximum below one millisecond is cut to 0 above and gives no jitter.
  if (max_ms.count() <= 0) return {};
  return std::chrono::milliseconds(WireRandomInRange(0, static_cast<uint32_t>(max_ms.count())));
}

void Device::TimersDataSent(Peer& peer) {
  // A pending timer keeps its deadline, so the time counts from the first data sent without an
  // answer, not from the latest.
  if (!peer.timers.new_handshake.Pending()) {
    peer.timers.new_handshake.Arm(Clock::now() + options_.timings.keepalive_timeout +
                                  options_.timings.rekey_timeout + Jitter());
  }
}

void Device::TimersDataReceived(Peer& peer) {
  if (!peer.timers.send_keepalive.Pending()) {
    peer.timers.send_keepalive.Arm(Clock::now() + options_.timings.keepalive_timeout);
  } else {
    // Data arrived with a keepalive already pending; the flag makes ExpiredSendKeepalive arm one
    // more round.
    peer.timers.need_another_keepalive = true;
  }
}

void Device::TimersAnyAuthenticatedPacketSent(Peer& peer) { peer.timers.send_keepalive.Cancel(); }

void Device::TimersAnyAuthenticatedPacketReceived(Peer& peer) {
  peer.timers.new_handshake.Cancel();
}

void Device::TimersAnyAuthenticatedPacketTraversal(Peer& peer) {
  if (peer.persistent_keepalive > 0) {
    peer.timers.persistent_keepalive.Arm(Clock::now() +
                                         std::chrono::seconds(peer.persistent_keepalive));
  }
}

void Device::TimersHandshakeInitiated(Peer& peer) {
  peer.timers.retransmit_handshake.Arm(Clock::now() + options_.timings.rekey_timeout + Jitter());
}

void Device::TimersHandshakeComplete(Peer& peer) {
  peer.timers.retransmit_handshake.Cancel();
  peer.timers.handshake_attempts = 0;
  peer.timers.sent_lastminute_handshake = false;
  peer.last_handshake_unix_nanos.store(options_.wall_clock());
}

void Device::TimersSessionDerived(Peer& peer) {
  peer.timers.zero_key_material.Arm(Clock::now() + 3 * options_.timings.reject_after_time);
}

void Device::ExpiredRetransmitHandshake(Peer& peer) {
  if (peer.timers.handshake_attempts.load() > options_.timings.max_timer_handshakes) {
    peer.timers.send_keepalive.Cancel();
    {
      std::lock_guard lock(peer.staged_mu);
      peer.staged.clear();
    }
    // Armed only if off, so giving up does not push back a wipe that is already due sooner.
    if (!peer.timers.zero_key_material.Pending()) {
      peer.timers.zero_key_material.Arm(Clock::now() + 3 * options_.timings.reject_after_time);
    }
    return;
  }
  ++peer.timers.handshake_attempts;
  SendInitiation(peer, /*is_retry=*/true);
}

void Device::ExpiredSendKeepalive(Peer& peer) {
  SendKeepalive(peer);
  // Reads and clears the flag in one step, so a request set by another thread is not overwritten
  // unseen.
  if (peer.timers.need_another_keepalive.exchange(false)) {
    peer.timers.send_keepalive.Arm(Clock::now() + options_.timings.keepalive_timeout);
  }
}

void Device::ExpiredNewHandshake(Peer& peer) { SendInitiation(peer, /*is_retry=*/false); }

void Device::ExpiredZeroKeyMaterial(Peer& peer) {
  {
    std::lock_guard lock(peer.mu);
    DropKeypair(peer.previous);
    DropKeypair(peer.current);
    DropKeypair(peer.next);
    if (peer.handshake.state != Handshake::State::kZeroed) {
      // Must come before the handshake is replaced below, which discards local_index.
      indices_.Release(peer.handshake.local_index);
    }
    Wipe(peer.handshake.ephemeral);
    peer.handshake = Handshake{};
  }
  // peer.mu is already released here, so this method does not hold both locks at once.
  std::lock_guard lock(peer.staged_mu);
  peer.staged.clear();
}

void Device::ExpiredPersistentKeepalive(Peer& peer) {
  // Checked again because the interval may have been set to 0 since the timer was armed.
  if (peer.persistent_keepalive > 0) SendKeepalive(peer);
}

}  // namespace lumitrove::awg
