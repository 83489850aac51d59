/*
 * Exercises RunChild with real shell commands: input and output, start failure, cancellation,
 * leftover descendants and a refusing output sink. Several scripts would run for a minute or
 * without end by themselves, so those tests also depend on RunChild killing the child's process
 * group.
 */
#include "internal/elevation/child_process.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lumitrove::elevation {
namespace {

using namespace std::chrono_literals;

// The sink keeps the pointer, so the string must outlive the run. Without one, output goes to
// /dev/null.
ChildSpec Shell(const std::string& script, std::string* out = nullptr) {
  ChildSpec launch;
  launch.argv = {"/bin/sh", "-c", script};
  if (out != nullptr) {
    launch.output = [out](std::string_view piece) {
      out->append(piece);
      return base::Ok();
    };
  }
  return launch;
}

TEST(RunChildTest, FeedsInputCapturesOutputAndReportsStatus) {
  std::string out;
  // "done" goes to standard error and must not show up in the captured text. As cat echoes while
  // input is still being sent, RunChild has to serve both directions at once or the two would
  // block each other.
  ChildSpec launch = Shell("cat; echo done >&2; exit 3", &out);
  launch.input = std::string(300000, 'x');  // more than a socket buffer holds
  base::Result<int> status = RunChild(base::Context::Background(), launch);
  ASSERT_TRUE(status.ok()) << status.error().text();
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_EQ(out, launch.input);
}

TEST(RunChildTest, ChildThatIgnoresItsInputStillEnds) {
  std::string out;
  ChildSpec launch = Shell("echo ok", &out);
  launch.input = std::string(1 << 20, 'x');
  base::Result<int> status = RunChild(base::Context::Background(), launch);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(out, "ok\n");
}

TEST(RunChildTest, MissingProgramFailsToStart) {
  ChildSpec launch;
  launch.argv = {"/nonexistent/worker", "--physical-worker"};
  base::Result<int> status = RunChild(base::Context::Background(), launch);
  ASSERT_FALSE(status.ok());
  // The child's exec error comes back as errno text, not as an exit status of 127.
  EXPECT_NE(status.error().text().find("No such file"), std::string::npos);
}

TEST(RunChildTest, EndedContextKillsTheWholeGroup) {
  std::string out;
  base::Context ctx = base::Context::Background().WithCancel();
  // RunChild blocks this thread, so the cancel has to come from another.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  // The background sleep shares the output pipe: the run ends only if it dies as well.
  base::Result<int> status = RunChild(ctx, Shell("sleep 60 & sleep 60", &out));
  canceller.join();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Is(base::Error::Kind::kCanceled));
}

TEST(RunChildTest, LeftoverDescendantDoesNotHoldTheRunOpen) {
  std::string out;
  // The shell exits at once, but its sleep inherits the output pipe; killing the group closes that
  // end, so draining finishes without waiting 60 seconds.
  base::Result<int> status =
      RunChild(base::Context::Background(), Shell("sleep 60 & echo parent", &out));
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(out, "parent\n");
}

TEST(RunChildTest, RefusedOutputStopsTheChild) {
  // "yes" writes without end, so only the sink's error can stop it, and that error is returned
  // unchanged.
  ChildSpec launch = Shell("yes");
  launch.output = [](std::string_view) { return base::Status(base::Error("too much")); };
  base::Result<int> status = RunChild(base::Context::Background(), launch);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "too much");
}

}  // namespace
}  // namespace lumitrove::elevation
