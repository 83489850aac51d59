#pragma once

#include <functional>

namespace lumitrove::ui {

// Queues `work` to run once on the GLib default main context, after whatever is running now
// returns; items posted from one thread run in the order they were posted. Safe from any thread.
void PostToMainLoop(std::function<void()> work);

// How a piece of the engine queues work; tests may put their own loop in its place.
using Post = std::function<void(std::function<void()>)>;

}  // namespace lumitrove::ui
