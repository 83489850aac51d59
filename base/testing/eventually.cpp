/*
 * Polls a condition between sleeps, against a steady-clock deadline that changes to the wall clock
 * do not move.
 */
#include "base/testing/eventually.h"

#include <thread>

namespace lumitrove::base::testing {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last look, in case the condition came true since the previous check.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace lumitrove::base::testing
