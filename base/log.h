#pragma once

// The process's log: one line at a time to one sink the program chooses at start. Libraries log
// through Log() and never decide where lines go; until a sink is set they go nowhere.

#include <functional>
#include <string>
#include <string_view>

namespace lumitrove::base {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink (an empty one discards every line). Safe from any thread; a line being
// written finishes on the old sink first.
void SetLogSink(LogSink sink);

// Hands one line, without its end of line, to the sink. Lines of different threads never mix.
void Log(std::string_view line);

// A sink that writes "<program>: <line>\n" to standard error, one write a line.
LogSink StderrLogSink(std::string program);

}  // namespace lumitrove::base
