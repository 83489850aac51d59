#pragma once

#include <functional>
#include <string_view>

namespace lumitrove::tunnel {

// The tunnel manager's log lines ("lumitrove tunnel: ..."). They go nowhere until the helper's
// entry points this at its standard-error log.
using LogFunction = std::function<void(std::string_view line)>;
void SetLogFunction(LogFunction log);
void Log(std::string_view line);

}  // namespace lumitrove::tunnel
