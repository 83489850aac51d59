#pragma once

#include "cmd/lumitrove-helper/options.h"
#include "internal/elevation/manager.h"

namespace lumitrove::helper {

// Writes one log line to standard error with the program's prefix.
void LogLine(std::string_view line);

// Prepares the listener, serves until the first SIGINT or SIGTERM and returns the exit code:
// 0 after a stop signal, 1 when serving failed, 2 when the socket could not be prepared.
// SIGINT and SIGTERM must be blocked in every thread before it is called.
int RunHelper(const Options& options, const elevation::NewManagerFunc& new_manager);

}  // namespace lumitrove::helper
