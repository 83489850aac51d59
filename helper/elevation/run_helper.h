#pragma once

#include <string>
#include <string_view>

#include "helper/elevation/manager.h"

namespace lumitrove::elevation {

// Where the helper listens and whom it admits.
struct HelperSettings {
  std::string socket;       // the listening socket's path
  std::string state_root;   // per-user state directories
  std::string broker_path;  // the only broker executable admitted
};

// Prepares the listener, serves until the first SIGINT or SIGTERM and returns the exit code:
// 0 after a stop signal, 1 when serving failed, 2 when the socket could not be prepared.
// SIGINT and SIGTERM must be blocked in every thread before it is called.
int RunHelper(const HelperSettings& settings, const NewManagerFunc& new_manager);

}  // namespace lumitrove::elevation
