/*
 * Runs real shell commands through RunCommand() and compares whole error texts, which pins the
 * message format as well as the process handling. The cases cover the failure causes, standard
 * input, cancellation of a program with a background child, and lookup through PATH. Scratch files
 * live in temporary directories, and the last test changes the PATH of the whole test process for
 * a moment.
 */
#include "helper/tunnel/command_runner.h"

#include <signal.h>

#include <atomic>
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
  // Longer than the 512 bytes shown, so the cut is exercised.
  const std::string long_output(600, 'x');
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string want;
  };
  // In the first case both streams land in one output and only its ends are trimmed, so the
  // newline and the space before "err" remain. A case without output still ends in ": ". In the
  // long case the leading newline and blanks go before the cut, leaving 512 x's.
  const Case cases[] = {
      {"exit status",
       "sh",
       {"-c", "echo '  out'; echo ' err  ' >&2; exit 3"},
       "sh -c echo '  out'; echo ' err  ' >&2; exit 3: exit status 3: out\n "
       "err"},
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
  // RunCommand() returns after the shell has exited, so the file is complete when it is read
  // below.
  ASSERT_TRUE(RunCommand(base::Context(), "table x\n", "sh", {"-c", "cat > " + file}).ok());
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "table x\n");

  // Without input the program's standard input is empty rather than the
  // helper's own.
  ASSERT_TRUE(RunCommand(base::Context(), {}, "sh", {"-c", "test -z \"$(cat)\""}).ok());
}

TEST(RunCommandTest, CancellingTheContextKillsTheWholeProgram) {
  rigs::TempDir dir;
  const std::string pid_file = dir.File("pid");
  base::Context ctx = base::Context().WithCancel();
  // RunCommand() blocks this thread, so the cancel must come from another. The captured copy of
  // the context cancels the one passed to the command.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  // The 30-second limit would end the program with the same text, so a program
  // the cancellation failed to end is killed here first, and that is the
  // failure.
  std::atomic<bool> returned = false;
  std::atomic<bool> deadline_passed = false;
  std::thread deadline([&] {
    // At most 100 waits of 100 ms, about 10 seconds and well below the 30-second limit; a finished
    // run is noticed within one wait.
    for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(100ms);
    if (returned) return;
    deadline_passed = true;
    std::ifstream in(pid_file);
    pid_t group = 0;
    // A negative pid signals the whole process group. The check for a positive number matters, as
    // kill with 0 would hit the test's own group.
    if (in >> group && group > 0) ::kill(-group, SIGKILL);
  });
  // The background sleep holds the output pipe open: only killing the group
  // ends it.
  const std::string script = "echo $$ > " + pid_file + "; sleep 30 & sleep 30";
  base::Status status = RunCommand(ctx, {}, "sh", {"-c", script});
  // Set before the joins, or the deadline thread would sit out its full 10 seconds and report a
  // failure.
  returned = true;
  canceller.join();
  deadline.join();
  EXPECT_FALSE(deadline_passed) << "cancelling did not end the program";
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "sh -c " + script + ": signal: killed: ");
}

TEST(RunCommandTest, ProgramsAreFoundThroughThePath) {
  rigs::TempDir dir;
  {
    // The inner scope closes the file before it is run: the text is flushed, and Linux refuses to
    // execute a file still open for writing.
    std::ofstream script(dir.File("lumitrove-fake-tool"));
    // The script exits with 4 because its output is visible only in a failure's text.
    script << "#!/bin/sh\necho \"called $*\"\nexit 4\n";
  }
  ASSERT_TRUE(rigs::RunShell("chmod 755 " + dir.File("lumitrove-fake-tool")).ok());
  // Copied into a string, since setenv may invalidate the pointer getenv returned.
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  base::Status status = RunCommand(base::Context(), {}, "lumitrove-fake-tool", {"x"});
  // Restored before the assertions, so a failed one cannot leave the changed PATH to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "lumitrove-fake-tool x: exit status 4: called x");
}

}  // namespace
}  // namespace lumitrove::tunnel
