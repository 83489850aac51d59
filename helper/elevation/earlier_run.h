#pragma once

// What a helper run that was killed left behind: at start, before any connection is accepted,
// each user's recorded tunnel configuration is undone through the tunnel's own cleanup commands,
// the fail-closed table excepted (its user's next connect or disconnect removes it).

#include <string>

#include "helper/tunnel/command_runner.h"

namespace lumitrove::elevation {

// Goes through the per-user state directories under state_root that pass the same checks as at
// admission; logs "cleaned up after an earlier run uid=N" for each one that named a tunnel.
void CleanupAfterEarlierRuns(const std::string& state_root, tunnel::CommandRunner& runner);

}  // namespace lumitrove::elevation
