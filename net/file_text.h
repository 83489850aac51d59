#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumitrove::net {

// Lines longer than this end the reading of a kernel or resolver file.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

enum class ReadLinesOutcome {
  kDone,         // every line was handed over
  kOpenFailed,   // the file could not be opened
  kReadFailed,   // a read failed part-way; the lines before were handed over
  kLineTooLong,  // a line exceeded kMaxLineBytes; the lines before were handed over
};

// Hands each line of the file (without its line feed) to on_line, in order.
ReadLinesOutcome ReadLines(const std::string& path,
                           const std::function<void(std::string_view)>& on_line);

// Hands each line of the text to on_line as ReadLines does for a file with that content.
ReadLinesOutcome ForEachLine(std::string_view text,
                             const std::function<void(std::string_view)>& on_line);

// The line split at runs of ASCII white space, empty pieces dropped.
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace lumitrove::net
