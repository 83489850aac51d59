/*
 * Hands text to a callback line by line, from a file or from memory, and splits a line into
 * fields. Both line readers stop at a line over kMaxLineBytes, when the callback has already had
 * the lines before it.
 */
#include "net/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "base/unique_fd.h"

namespace lumitrove::net {

// Each line is a view of `pending`, which is cleared for the next one, so a callback must copy
// what it keeps.
ReadLinesOutcome ReadLines(const std::string& path,
                           const std::function<void(std::string_view)>& on_line) {
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ReadLinesOutcome::kOpenFailed;
  std::string pending;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadLinesOutcome::kReadFailed;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        pending.append(chunk);
        chunk = {};
      } else {
        pending.append(chunk.substr(0, newline));
        chunk.remove_prefix(newline + 1);
        if (pending.size() > kMaxLineBytes) return ReadLinesOutcome::kLineTooLong;
        on_line(pending);
        pending.clear();
      }
      // Checked for an unfinished line too, so a file without newlines can't grow `pending` past
      // the limit by more than one buffer.
      if (pending.size() > kMaxLineBytes) return ReadLinesOutcome::kLineTooLong;
    }
  }
  // "a\nb" still yields "b", while "a\n" yields no empty line after "a".
  if (!pending.empty()) on_line(pending);
  return ReadLinesOutcome::kDone;
}

ReadLinesOutcome ForEachLine(std::string_view text,
                             const std::function<void(std::string_view)>& on_line) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Without a newline the count is npos, which takes the rest of the text.
    const std::string_view line = text.substr(0, newline);
    if (line.size() > kMaxLineBytes) return ReadLinesOutcome::kLineTooLong;
    on_line(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return ReadLinesOutcome::kDone;
}

// The fields point into `line` and are never empty: " a  b" gives "a" and "b".
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = line.find_first_not_of(base::kAsciiSpace);
  while (pos != std::string_view::npos) {
    std::size_t end = line.find_first_of(base::kAsciiSpace, pos);
    fields.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    pos = end == std::string_view::npos ? end : line.find_first_not_of(base::kAsciiSpace, end);
  }
  return fields;
}

}  // namespace lumitrove::net
