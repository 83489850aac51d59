#include "base/log.h"

#include <unistd.h>

#include <mutex>
#include <utility>

namespace lumitrove::base {
namespace {

struct LogState {
  std::mutex mu;
  LogSink sink;
};

LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

void SetLogSink(LogSink sink) {
  LogState& state = State();
  std::lock_guard lock(state.mu);
  state.sink = std::move(sink);
}

void Log(std::string_view line) {
  LogState& state = State();
  std::lock_guard lock(state.mu);
  if (state.sink) state.sink(line);
}

LogSink StderrLogSink(std::string program) {
  return [prefix = std::move(program) + ": "](std::string_view line) {
    std::string text = prefix;
    text += line;
    text += '\n';
    // One write per line keeps a line whole even beside writers outside this log.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  };
}

}  // namespace lumitrove::base
