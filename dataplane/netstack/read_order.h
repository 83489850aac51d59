#pragma once

// Whether a reader of a non-blocking descriptor (a TUN device) polls before it reads or reads
// first. A packet that had to be waited for seldom has another right behind it: reading again at
// once would cost a read that finds nothing before the poll, two system calls for one packet
// becoming three. A packet that was already there when asked for often has: then reading first
// saves the poll. One reader at a time.

#include <atomic>
#include <chrono>

namespace lumitrove::netstack {

class ReadOrder {
 public:
  using Clock = std::chrono::steady_clock;

  // A poll that returned sooner than this found its descriptor ready (a system call on a
  // virtual machine takes a few microseconds); a longer one waited.
  static constexpr Clock::duration kWaited = std::chrono::microseconds(50);

  bool PollFirst() const { return waited_.load(std::memory_order_relaxed); }
  // Brackets a poll for readability, to learn whether it waited.
  Clock::time_point PollStarts() const { return Clock::now(); }
  void PollEnded(Clock::time_point started) {
    waited_.store(Clock::now() - started >= kWaited, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> waited_{false};
};

}  // namespace lumitrove::netstack
