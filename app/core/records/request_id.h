#pragma once

// Ids that tie a tunnel status or a probe batch to the request that asked for it.

#include <string>

namespace lumitrove::app {

// "<microseconds since the epoch>-<process-wide counter>-<secure random number below 2^30>".
std::string NewRequestId();

}  // namespace lumitrove::app
