#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/async/future.h"

namespace lumitrove::ui::testing {

// Placed in a coroutine, it writes "<name> destroyed" to `log` when the coroutine's frame goes:
// how a test sees that a cancelled or finished operation released its frame.
class FrameGuard {
 public:
  FrameGuard(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
  ~FrameGuard() { log_->push_back(name_ + " destroyed"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Awaits `awaited`, writes "<name> got <value>" to `log` and returns the value: how a test sees
// when, and with what, a waiter resumed.
inline Future<std::string> Collect(Future<std::string> awaited, std::vector<std::string>* log,
                                   std::string name) {
  std::string value = co_await awaited;
  log->push_back(name + " got " + value);
  co_return value;
}

}  // namespace lumitrove::ui::testing
