/*
 * Exercises RunPkcheck against shell scripts that take the place of pkcheck, so no polkit is
 * needed. FakePkcheck logs the arguments it was started with, which lets a test check both the
 * command line and whether the program ran.
 */
#include "helper/elevation/authorization.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::elevation {
namespace {

// A pkcheck that records its arguments and exits with the status it is given.
class FakePkcheck {
 public:
  explicit FakePkcheck(int exit_status, mode_t mode = 0755) {
    // The script prints one argument per line, so the log also shows where each argument ends.
    common::testing::WriteFile(path_,
                               "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + log_ + "\nexit " +
                                   std::to_string(exit_status) + "\n",
                               mode);
  }
  const std::string& path() const { return path_; }
  // Gives an empty string when the log does not exist, which is the case as long as the script has
  // not run.
  std::string Arguments() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  rigs::TempDir tmp_;
  // tmp_ has to stay declared above path_ and log_: members are initialised in declaration order,
  // and both initialisers use it.
  std::string path_ = tmp_.File("pkcheck");
  std::string log_ = tmp_.File("args");
};

TEST(RunPkcheckTest, ExitZeroAuthorisesTheProcessSubject) {
  FakePkcheck pkcheck(0);
  ASSERT_TRUE(RunPkcheck(pkcheck.path(), 4242, 31337, 1000).ok());
  EXPECT_EQ(pkcheck.Arguments(), "--action-id\nnet.lumitrove.vpn\n--process\n4242,31337,1000\n");
}

TEST(RunPkcheckTest, OtherExitStatusDenies) {
  FakePkcheck pkcheck(1);
  base::Status s = RunPkcheck(pkcheck.path(), 4242, 31337, 1000);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "pkcheck denied: exit status 1");
}

TEST(RunPkcheckTest, NoAnswerWithinTheLimitDeniesAndEndsPkcheck) {
  rigs::TempDir tmp;
  const std::string path = tmp.File("pkcheck");
  const std::string marker = tmp.File("ended");
  // A polkit that never decides; the marker would show that it was left to finish.
  common::testing::WriteFile(path, "#!/bin/sh\nsleep 30\ntouch " + marker + "\n", 0755);
  // The script sleeps for 30 s, so it cannot exit by itself within 200 ms and the refusal has to
  // come from the time limit.
  base::Status s = RunPkcheck(path, 4242, 31337, 1000, std::chrono::milliseconds(200));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "pkcheck denied: no answer in time");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(RunPkcheckTest, WritableProgramIsNeverRun) {
  LUMITROVE_REQUIRE_ROOT();
  FakePkcheck pkcheck(0, 0775);
  // The script would exit with 0 and so authorise if it ran; the refusal therefore comes from the
  // check before launch.
  EXPECT_FALSE(RunPkcheck(pkcheck.path(), 4242, 31337, 1000).ok());
  EXPECT_EQ(pkcheck.Arguments(), "");
}

}  // namespace
}  // namespace lumitrove::elevation
