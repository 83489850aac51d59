/*
 * Keeps one process-wide log callback in a function-local static; a line is dropped while no
 * callback is set.
 */
#include "service/elevation/log.h"

#include <utility>

namespace lumitrove::elevation {
namespace {

std::function<void(std::string_view)>& LogFunc() {
  static std::function<void(std::string_view)> log;
  return log;
}

}  // namespace

void SetLog(std::function<void(std::string_view line)> log) { LogFunc() = std::move(log); }

void Log(std::string_view line) {
  if (const auto& log = LogFunc()) log(line);
}

}  // namespace lumitrove::elevation
