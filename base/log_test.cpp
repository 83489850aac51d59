/*
 * Swaps the process-wide sink around calls to Log(), then checks the standard error sink by
 * pointing descriptor 2 at a pipe and reading back the bytes.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace lumitrove::base {
namespace {

TEST(LogTest, LinesGoToTheSinkOfTheMomentAndNowhereWithout) {
  std::vector<std::string> lines;
  Log("before any sink");
  SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  Log("first");
  Log("second");
  // The sink holds a reference to the local vector, so it has to go before the test returns.
  SetLogSink(nullptr);
  Log("after the sink is gone");
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

TEST(LogTest, StandardErrorSinkWritesProgramPrefixAndEndOfLine) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  UniqueFd saved(::dup(STDERR_FILENO));
  ASSERT_TRUE(saved);
  ASSERT_EQ(::dup2(write_end.get(), STDERR_FILENO), STDERR_FILENO);
  // Nothing between here and the restore can leave the test early, so a later failure message
  // reaches the real standard error.
  StderrLogSink("lumitrove-test")("listening on /run/x.sock");
  ::dup2(saved.get(), STDERR_FILENO);
  // With no write end left open, the read below returns 0 instead of hanging if the sink wrote
  // nothing.
  write_end.Reset();
  std::string got(256, '\0');
  const ssize_t n = ::read(read_end.get(), got.data(), got.size());
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, "lumitrove-test: listening on /run/x.sock\n");
}

}  // namespace
}  // namespace lumitrove::base
