#pragma once

#include <functional>
#include <string_view>

namespace lumitrove::elevation {

// Where the connection server writes its log lines; nothing until the program points it
// somewhere. Set once at start, before any server runs.
void SetLog(std::function<void(std::string_view line)> log);
void Log(std::string_view line);

}  // namespace lumitrove::elevation
