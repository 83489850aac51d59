/*
 * Holds one process-wide log function behind a mutex, so that lines from several threads go out
 * one at a time.
 */
#include "service/tunnel/log.h"

#include <mutex>

namespace lumitrove::tunnel {
namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

LogFunction& Current() {
  static LogFunction log;
  return log;
}

}  // namespace

void SetLogFunction(LogFunction log) {
  std::lock_guard lock(LogMutex());
  Current() = std::move(log);
}

void Log(std::string_view line) {
  // The function runs under the lock, so it must not log through here itself.
  std::lock_guard lock(LogMutex());
  if (Current()) Current()(line);
}

}  // namespace lumitrove::tunnel
