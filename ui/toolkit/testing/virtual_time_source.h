#pragma once

#include <map>
#include <utility>

#include "ui/toolkit/time_source.h"

namespace lumitrove::ui::testing {

// Time that moves only when a test advances it; due timers run in order of their due time
// (and of posting, for equal times).
class VirtualTimeSource final : public TimeSource {
 public:
  Duration Now() const override { return now_; }
  uint64_t PostDelayed(Duration delay, std::function<void()> task) override {
    const uint64_t id = ++next_id_;
    timers_.emplace(std::make_pair(now_ + std::max(delay, Duration(0)), id), std::move(task));
    return id;
  }
  void Cancel(uint64_t id) override {
    std::erase_if(timers_, [id](const auto& t) { return t.first.second == id; });
  }
  // Moves to now + by, running every timer that falls due on the way.
  void Advance(Duration by) {
    const Duration end = now_ + by;
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
      auto it = timers_.begin();
      now_ = std::max(now_, it->first.first);
      auto task = std::move(it->second);
      timers_.erase(it);
      task();
    }
    now_ = end;
  }
  size_t pending() const { return timers_.size(); }

 private:
  Duration now_{0};
  uint64_t next_id_ = 0;
  std::map<std::pair<Duration, uint64_t>, std::function<void()>> timers_;
};

}  // namespace lumitrove::ui::testing
