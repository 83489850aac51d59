#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace lumitrove::ui {

// Keeps overlapping runs of one operation apart: a run takes a ticket when it starts and, after
// every wait, goes on only while its ticket is still the latest. Tickets outlive their owner
// safely; once the owner stops (or is destroyed) no ticket is the latest. Main loop only.
class LatestOnly {
  struct State {
    uint64_t latest = 0;
    bool stopped = false;
  };

 public:
  class Ticket {
   public:
    // Belongs to no run: never the latest.
    Ticket() = default;

    bool IsLatest() const { return state_ && !state_->stopped && state_->latest == number_; }
    // The same run of the same owner.
    friend bool operator==(const Ticket&, const Ticket&) = default;

   private:
    friend class LatestOnly;
    Ticket(std::shared_ptr<const State> state, uint64_t number)
        : state_(std::move(state)), number_(number) {}

    std::shared_ptr<const State> state_;
    uint64_t number_ = 0;
  };

  LatestOnly() = default;
  ~LatestOnly() { Stop(); }
  LatestOnly(const LatestOnly&) = delete;
  LatestOnly& operator=(const LatestOnly&) = delete;

  // Starts a run: every ticket taken before goes stale.
  [[nodiscard]] Ticket Next() {
    ++state_->latest;
    return Current();
  }
  // The run in progress, without superseding it.
  [[nodiscard]] Ticket Current() const { return Ticket(state_, state_->latest); }
  // Every ticket taken so far goes stale; no run starts.
  void Invalidate() { ++state_->latest; }
  // Every ticket, also those taken later, is stale for good.
  void Stop() { state_->stopped = true; }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumitrove::ui
