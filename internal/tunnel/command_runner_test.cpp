/*
 * Runs real child programs through RunCommand and checks the status that comes back, covering
 * failure text, standard input, cancellation and lookup through PATH. The failure text reads
 * "program args: cause: output", and the tests compare it whole, so a change to any part of it
 * shows here. The tests need a POSIX shell, and the last one changes the environment of the test
 * process for the length of its call.
 */
#include "internal/tunnel/command_runner.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/rigs/rig.h"

namespace lumitrove::tunnel {
namespace {

using namespace std::chrono_literals;

TEST(RunCommandTest, FailureTextNamesTheCommandTheCauseAndTheTrimmedOutput) {
  const std::string long_output(600, 'x');
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string want;
  };
  // Both streams end up in one text that is trimmed only at its ends: "  out\n" and " err  \n"
  // become "out\n err". Trimming comes before the cut: the other way round, three of the 512 bytes
  // would go to the leading newline and spaces, leaving 509 x's. With no output the text still
  // ends in ": ".
  const Case cases[] = {
      {"exit status",
       "sh",
       {"-c", "echo '  out'; echo ' err  ' >&2; exit 3"},
       "sh -c echo '  out'; echo ' err  ' >&2; exit 3: exit status 3: out\n err"},
      {"signal", "sh", {"-c", "kill -9 $$"}, "sh -c kill -9 $$: signal: killed: "},
      {"output cut to 512 bytes",
       "sh",
       {"-c", "printf '\\n  %s  \\n' " + long_output + "; exit 1"},
       "sh -c printf '\\n  %s  \\n' " + long_output +
           "; exit 1: exit status 1: " + long_output.substr(0, 512)},
      {"missing program",
       "lumitrove-no-such-program",
       {"a", "b"},
       "lumitrove-no-such-program a b: start: No such file or directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status status = RunCommand(base::Context(), {}, c.program, c.args);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), c.want);
  }
}

TEST(RunCommandTest, SucceedsAndFeedsTheInputOnlyWhenGiven) {
  rigs::TempDir dir;
  const std::string file = dir.File("in");
  // cat returns only at end of input, so this also needs the child's input to be closed after the
  // text.
  ASSERT_TRUE(RunCommand(base::Context(), "table x\n", "sh", {"-c", "cat > " + file}).ok());
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "table x\n");

  // Without input the program's standard input is empty rather than the helper's own.
  ASSERT_TRUE(RunCommand(base::Context(), {}, "sh", {"-c", "test -z \"$(cat)\""}).ok());
}

TEST(RunCommandTest, CancellingTheContextKillsTheWholeProgramPromptly) {
  base::Context ctx = base::Context().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // The background sleep holds the output pipe open: only killing the group ends the wait.
  base::Status status = RunCommand(ctx, {}, "sh", {"-c", "sleep 30 & sleep 30"});
  // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the process.
  canceller.join();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "sh -c sleep 30 & sleep 30: signal: killed: ");
  // Far below the 30 seconds of the sleeps, yet roomy enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunCommandTest, ProgramsAreFoundThroughThePath) {
  rigs::TempDir dir;
  {
    std::ofstream script(dir.File("lumitrove-fake-tool"));
    script << "#!/bin/sh\necho \"called $*\"\nexit 4\n";
  }
  ASSERT_TRUE(rigs::RunShell("chmod 755 " + dir.File("lumitrove-fake-tool")).ok());
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  base::Status status = RunCommand(base::Context(), {}, "lumitrove-fake-tool", {"x"});
  // Put back before the checks, so a failed ASSERT cannot leave the changed PATH to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "lumitrove-fake-tool x: exit status 4: called x");
}

}  // namespace
}  // namespace lumitrove::tunnel
