#pragma once

// The per-peer timer set, named after the protocol events that arm and cancel them, and the
// one scheduler thread that fires them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dataplane/awg/messages.h"

namespace lumitrove::awg {

// Protocol timings; tests shorten them.
struct Timings {
  using Duration = std::chrono::steady_clock::duration;
  Duration rekey_after_time = kRekeyAfterTime;
  Duration reject_after_time = kRejectAfterTime;
  Duration rekey_timeout = kRekeyTimeout;
  Duration keepalive_timeout = kKeepaliveTimeout;
  // Initiations retried after the first: 18 retries plus the first make 90 s of attempts.
  int max_timer_handshakes = kMaxTimerHandshakes;
  Duration max_jitter = kMaxJitter;
};

class TimerScheduler;

// One timer: a deadline on the steady clock, or off. Arming and cancelling are lock-free so
// the data path can touch timers on every packet.
class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  void Bind(TimerScheduler* scheduler) { scheduler_ = scheduler; }
  void Arm(Clock::time_point deadline);
  void Cancel() { deadline_.store(0, std::memory_order_relaxed); }
  bool Pending() const { return deadline_.load(std::memory_order_relaxed) != 0; }
  // Turns the timer off and returns true if it was due at now.
  bool TakeIfDue(int64_t now_ns);
  // The deadline in nanoseconds of the steady clock, 0 when off.
  int64_t Deadline() const { return deadline_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<int64_t> deadline_{0};
  TimerScheduler* scheduler_ = nullptr;
};

// Sleeps until the earliest deadline or until an earlier one is armed.
class TimerScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // Called by Timer::Arm after storing its deadline.
  void Armed(int64_t deadline_ns);
  // Marks the start of a scan; deadlines armed from now on wake the next Wait.
  void BeginScan();
  // Waits until next_ns (0: no deadline), an earlier arming or Stop.
  void Wait(int64_t next_ns);
  void Stop();
  bool stopped() const { return stopped_.load(); }
  void Reset() { stopped_ = false; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<int64_t> next_wake_{INT64_MAX};
  bool kicked_ = false;
  std::atomic<bool> stopped_{false};
};

int64_t SteadyNanos(Timer::Clock::time_point t);

struct PeerTimers {
  Timer retransmit_handshake;
  Timer send_keepalive;
  Timer new_handshake;
  Timer zero_key_material;
  Timer persistent_keepalive;
  std::atomic<int> handshake_attempts{0};
  std::atomic<bool> need_another_keepalive{false};
  std::atomic<bool> sent_lastminute_handshake{false};

  void Bind(TimerScheduler* scheduler) {
    for (Timer* t : {&retransmit_handshake, &send_keepalive, &new_handshake, &zero_key_material,
                     &persistent_keepalive}) {
      t->Bind(scheduler);
    }
  }
  void CancelAll() {
    for (Timer* t : {&retransmit_handshake, &send_keepalive, &new_handshake, &zero_key_material,
                     &persistent_keepalive}) {
      t->Cancel();
    }
  }
};

}  // namespace lumitrove::awg
