#pragma once

// Waiting in tests for what another thread or process does. A test waits for the event, not for
// the clock: the limit only ends a hang, and is long enough for a machine whose every core is
// busy. (The test main's limit per case still ends a case that hangs anywhere else.)

#include <chrono>
#include <functional>

namespace lumitrove::base::testing {

inline constexpr std::chrono::seconds kPatience{90};

// Polls `condition` every `interval` until it holds or `limit` has passed; whether it held.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace lumitrove::base::testing
