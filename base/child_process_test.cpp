/*
 * Starts real children, mostly small /bin/sh scripts, and checks what comes back through RunChild
 * or through ChildProcess::Start followed by Wait. Output reaches a test through a sink installed
 * in ChildOptions before the start, and the ending arrives as a ChildExit or an Error. The later
 * tests are about lifetime: what a cancelled context, a leftover descendant, a dropped
 * ChildProcess or a finished starting thread does to the processes. Those scripts pass pids and
 * readiness through files in a TempDir, because the test has to learn of grandchildren it did not
 * start itself.
 */
#include "base/child_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/files.h"

namespace lumitrove::base {
namespace {

using testing::ReadFile;

using namespace std::chrono_literals;

// The sink writes through out, so the string must outlive the run. Its bound of 1 << 22 bytes (4
// MiB) is far above the 300000 bytes of the largest output expected here, so nothing is cut; with
// a null out the sink is left at its default.
ChildOptions Shell(const std::string& script, std::string* out = nullptr) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", script};
  if (out != nullptr) options.out = KeepFirst(out, 1 << 22);
  return options;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "child-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern itself holds the real name afterwards.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether pid has ended, given up to two seconds to do so. A killed orphan stays a zombie
// until whoever adopted it reaps it, which counts as ended.
bool Vanishes(pid_t pid) {
  // The stat text reads like "412 (sleep) Z 1 ...", and the name in parentheses may itself contain
  // spaces or ')'. Searching from the end finds the true closing one, here at index 10, and the
  // three characters from there, ") Z", mean a zombie. Text without any ')' counts as ended.
  auto ended = [pid] {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
  };
  for (int i = 0; i < 100 && !ended(); ++i) std::this_thread::sleep_for(20ms);
  // Asked once more, since the loop may have run out right after a sleep.
  return ended();
}

TEST(ChildProcessTest, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    bool exited;
    // The exit code when exited is true, otherwise the number of the signal that ended the child.
    int code_or_signal;
    bool succeeded;
  } cases[] = {
      {"exit 0", true, 0, true},
      {"exit 3", true, 3, false},
      {"kill -TERM $$", false, SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<ChildExit> exit = RunChild(Context::Background(), Shell(c.script));
    // A nonzero code or death by a signal is still an ok Result; only the ChildExit inside tells
    // them apart.
    ASSERT_TRUE(exit.ok()) << exit.error().text();
    EXPECT_EQ(exit->Exited(), c.exited);
    EXPECT_EQ(exit->Signaled(), !c.exited);
    EXPECT_EQ(c.exited ? exit->ExitCode() : exit->TermSignal(), c.code_or_signal);
    EXPECT_EQ(exit->Succeeded(), c.succeeded);
    EXPECT_FALSE(exit->killed);
  }
}

// cat sends the input back while it is still being fed, so the run has to write and read in turn.
// Writing all 300000 bytes first would leave both sides blocked on full buffers.
TEST(ChildProcessTest, FeedsInputAndCapturesEachStream) {
  std::string out, err;
  ChildOptions options = Shell("cat; echo done >&2; exit 3", &out);
  options.err = KeepFirst(&err, 100);
  options.input = std::string(300000, 'x');  // more than a socket buffer holds
  Result<ChildExit> exit = RunChild(Context::Background(), options);
  ASSERT_TRUE(exit.ok()) << exit.error().text();
  EXPECT_EQ(exit->ExitCode(), 3);
  EXPECT_EQ(out, options.input);
  EXPECT_EQ(err, "done\n");
}

// In the bounded case, closing the pipe after 5 bytes instead of draining it would end tr with
// SIGPIPE and fail the Succeeded() check. In the last case cat returns only at end of input, so an
// input left open would hang the run.
TEST(ChildProcessTest, StandardStreamsAsAsked) {
  struct Case {
    const char* label;
    std::string script;
    bool err_to_out;
    size_t limit;
    std::string want;
  } cases[] = {
      {"error joins output in order", "echo a; echo b >&2; echo c", true, 100, "a\nb\nc\n"},
      {"error discarded", "echo a; echo b >&2", false, 100, "a\n"},
      // The rest is read and dropped: a child blocked on a full pipe would never exit.
      {"output beyond the bound", "head -c 1000000 /dev/zero | tr '\\0' y", false, 5, "yyyyy"},
      {"no input: end of input at once", "test -z \"$(cat)\" && echo empty", false, 100, "empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out;
    ChildOptions options = Shell(c.script);
    options.out = KeepFirst(&out, c.limit);
    options.err_to_out = c.err_to_out;
    Result<ChildExit> exit = RunChild(Context::Background(), options);
    ASSERT_TRUE(exit.ok()) << exit.error().text();
    EXPECT_TRUE(exit->Succeeded());
    EXPECT_EQ(out, c.want);
  }
}

// The shell exits without reading any of the 1 MiB, so the writer meets a closed end. That must
// neither kill this process nor turn a good exit into an error.
TEST(ChildProcessTest, ChildThatIgnoresItsInputStillEnds) {
  std::string out;
  ChildOptions options = Shell("echo ok", &out);
  options.input = std::string(1 << 20, 'x');
  Result<ChildExit> exit = RunChild(Context::Background(), options);
  ASSERT_TRUE(exit.ok()) << exit.error().text();
  EXPECT_EQ(out, "ok\n");
}

TEST(ChildProcessTest, FindsProgramsAsAskedOrFailsToStart) {
  TempDir dir;
  const std::string tool = dir.File("lumitrove-fake-tool");
  std::ofstream(tool) << "#!/bin/sh\necho \"called $*\"\n";
  ::chmod(tool.c_str(), 0755);
  // Left without chmod, so the search finds the file but cannot execute it.
  std::ofstream(dir.File("lumitrove-not-executable")) << "#!/bin/sh\n";
  // Copied, because setenv may invalidate the pointer getenv returned. The PATH set next puts a
  // missing directory and an empty entry ahead of the temporary one, so the search has to go on
  // past both.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ("/nonexistent::" + dir.path() + ":" + old_path).c_str(), 1);
  struct Case {
    std::string program;
    bool search_path;
    int err;  // 0: runs
  } cases[] = {
      {"lumitrove-fake-tool", true, 0},         {tool, false, 0},
      {"lumitrove-fake-tool", false, ENOENT},  // a bare name is not searched unless asked
      {"lumitrove-no-such-tool", true, ENOENT}, {"lumitrove-not-executable", true, EACCES},
      {"/nonexistent/worker", true, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string out;
    ChildOptions options;
    options.argv = {c.program, "x"};
    options.search_path = c.search_path;
    options.out = KeepFirst(&out, 100);
    Result<ChildExit> exit = RunChild(Context::Background(), options);
    if (c.err == 0) {
      ASSERT_TRUE(exit.ok()) << exit.error().text();
      EXPECT_EQ(out, "called x\n");
    } else {
      ASSERT_FALSE(exit.ok());
      // For the file that is not executable, EACCES must win even though the PATH entries after
      // its directory hold no such program.
      EXPECT_EQ(exit.error().sys_errno(), c.err);
      EXPECT_EQ(exit.error().text(), std::string("start: ") + std::strerror(c.err));
    }
  }
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(ChildProcessTest, EndedContextKillsTheWholeGroup) {
  TempDir dir;
  std::string out;
  Context ctx = Context::Background().WithCancel();
  // Cancels once the child has written its line, however slowly it started.
  std::thread canceller([&] {
    // The limit makes the cancellation happen even if the file never appears, so the run and the
    // join below still end.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(dir.File("started")) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ctx.Cancel();
  });
  // The background sleep shares the output pipe: the run ends only if it dies as well.
  Result<ChildExit> exit = RunChild(
      ctx, Shell("echo started; touch " + dir.File("started") + "; sleep 60 & sleep 60", &out));
  // Joined before any ASSERT, which would return from the test and destroy a joinable thread, and
  // that terminates the process.
  canceller.join();
  // A run killed through its context is reported as an ok Result with killed set, and the output
  // written before the kill is kept.
  ASSERT_TRUE(exit.ok()) << exit.error().text();
  EXPECT_TRUE(exit->killed);
  EXPECT_FALSE(exit->Succeeded());
  EXPECT_EQ(exit->TermSignal(), SIGKILL);
  EXPECT_EQ(out, "started\n");
}

// The background sleep inherits the output pipe, so end of output would come only after 60
// seconds. Wait must finish on the exit of the shell itself and still deliver what the shell
// wrote.
TEST(ChildProcessTest, LeftoverDescendantDoesNotHoldTheRunOpen) {
  for (bool kill_leftovers : {true, false}) {
    SCOPED_TRACE(kill_leftovers);
    TempDir dir;
    std::string out;
    ChildOptions options = Shell("sleep 60 & echo $! > " + dir.File("pid") + "; echo parent", &out);
    options.kill_group_at_exit = kill_leftovers;
    Result<ChildProcess> child = ChildProcess::Start(options);
    ASSERT_TRUE(child.ok()) << child.error().text();
    Result<ChildExit> exit = child->Wait(Context::Background());
    ASSERT_TRUE(exit.ok()) << exit.error().text();
    EXPECT_EQ(out, "parent\n");
    const pid_t leftover = std::atoi(ReadFile(dir.File("pid")).c_str());
    // atoi gives 0 for an empty file, and kill with pid 0 would address the test's own process
    // group.
    ASSERT_GT(leftover, 0);
    if (kill_leftovers) {
      EXPECT_TRUE(Vanishes(leftover));
    } else {
      // Signal 0 only asks whether the process exists. The kill after it names the group by the
      // negated pid of the exited shell, which stays valid while the sleep is a member, so no
      // sleep is left running.
      EXPECT_EQ(::kill(leftover, 0), 0);
      ::kill(-child->pid(), SIGKILL);
    }
  }
}

// yes writes without end, so the run returns only because the sink's error stops it, and that
// error comes back with its text unchanged.
TEST(ChildProcessTest, RefusedOutputStopsTheChild) {
  ChildOptions options = Shell("yes");
  options.out = [](std::string_view) { return Status(Error("too much")); };
  Result<ChildExit> exit = RunChild(Context::Background(), options);
  ASSERT_FALSE(exit.ok());
  EXPECT_EQ(exit.error().text(), "too much");
}

TEST(ChildProcessTest, UnkillableChildOutlivesTheWaitUntilItsHeldInputCloses) {
  ChildOptions options = Shell("cat; exit 5");
  options.hold_input = true;
  options.killable = false;
  Result<ChildProcess> child = ChildProcess::Start(options);
  ASSERT_TRUE(child.ok()) << child.error().text();
  // cat waits on the held input, so this wait runs into its timeout. It gives up with an error but
  // leaves both the child and the object usable for the second Wait.
  Result<ChildExit> early = child->Wait(Context::Background().WithTimeout(100ms));
  ASSERT_FALSE(early.ok());
  EXPECT_TRUE(early.error().Is(Error::Kind::kDeadlineExceeded));
  child->KillGroup();  // no effect on a child that may not be killed
  EXPECT_EQ(::kill(child->pid(), 0), 0);
  // End of input lets cat finish, and the shell goes on to exit 5.
  child->CloseInput();
  Result<ChildExit> exit = child->Wait(Context::Background());
  ASSERT_TRUE(exit.ok()) << exit.error().text();
  EXPECT_EQ(exit->ExitCode(), 5);

  // Its exit, once there, is reported even to a wait whose context has already ended.
  options = Shell("exit 7");
  options.killable = false;
  Result<ChildProcess> ended = ChildProcess::Start(options);
  ASSERT_TRUE(ended.ok()) << ended.error().text();
  // Here the child has exited but is still a zombie, so its status is there for Wait to collect.
  ASSERT_TRUE(Vanishes(ended->pid()));
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  Result<ChildExit> late = ended->Wait(cancelled);
  ASSERT_TRUE(late.ok()) << late.error().text();
  EXPECT_EQ(late->ExitCode(), 7);
}

TEST(ChildProcessTest, OwnerGoneKillsTheGroupAndReaps) {
  TempDir dir;
  pid_t child_pid = -1;
  {
    Result<ChildProcess> child =
        ChildProcess::Start(Shell("sleep 60 & echo $! > " + dir.File("pid") + "; wait"));
    ASSERT_TRUE(child.ok()) << child.error().text();
    child_pid = child->pid();
    // Without this pause the scope could end, and the shell be killed, before the pid was written.
    for (int i = 0; i < 100 && ReadFile(dir.File("pid")).empty(); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  // Reaped: the pid no longer names a zombie of ours.
  EXPECT_NE(::kill(child_pid, 0), 0);
  const pid_t leftover = std::atoi(ReadFile(dir.File("pid")).c_str());
  ASSERT_GT(leftover, 0);
  // The sleep is a grandchild that someone else reaps, so it may linger as a zombie, which a plain
  // kill check would take for alive.
  EXPECT_TRUE(Vanishes(leftover));
}

TEST(ChildProcessTest, DeathSignalFollowsTheStartingThread) {
  std::optional<ChildProcess> child;
  std::thread starter([&] {
    // No shell in between: the signal reaches only the child itself, not a grandchild.
    ChildOptions options;
    options.argv = {"/bin/sleep", "60"};
    options.death_signal = SIGKILL;
    Result<ChildProcess> started = ChildProcess::Start(options);
    if (started.ok()) child.emplace(std::move(*started));
  });
  starter.join();
  ASSERT_TRUE(child.has_value());
  Result<ChildExit> exit = child->Wait(Context::Background().WithTimeout(10s));
  ASSERT_TRUE(exit.ok()) << exit.error().text();
  // killed stays false although the signal is SIGKILL: the death came from the starting thread's
  // end, not from this wait.
  EXPECT_FALSE(exit->killed);
  EXPECT_EQ(exit->TermSignal(), SIGKILL);
}

}  // namespace
}  // namespace lumitrove::base
