#include "helper/elevation/peer_examiner.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace lumitrove::elevation {
namespace {

std::string OwnExecutable() {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  target.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return target;
}

std::string StatusLine(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return line;
  }
  return "";
}

// The examiner process answers for a peer the way the in-process checks do: this test program
// stands for the installed broker, and holds the other end of the connection itself.
class ExaminerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the broker file must be root-owned";
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    helper_end_.Reset(ends[0]);
    peer_end_.Reset(ends[1]);
  }

  PeerIdentity Self() const {
    return {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::getuid())};
  }

  base::UniqueFd helper_end_;
  base::UniqueFd peer_end_;
};

TEST_F(ExaminerProcessTest, AnswersBothQuestionsAsTheChecksInThisProcessDo) {
  auto started = ExaminerProcess::Start(OwnExecutable());
  ASSERT_TRUE(started) << started.error().text();
  PeerExaminer remote = (*started)->Examiner();
  PeerExaminer local =
      InProcessExaminer("/proc", OwnExecutable(), [](uint32_t, int) { return base::Ok(); });

  base::Result<uint64_t> start = remote.verify_broker(Self(), helper_end_.get());
  ASSERT_TRUE(start) << start.error().text();
  base::Result<uint64_t> here = local.verify_broker(Self(), helper_end_.get());
  ASSERT_TRUE(here);
  EXPECT_EQ(*start, *here);
  EXPECT_TRUE(remote.same_process(Self().pid, *start));
  EXPECT_FALSE(remote.same_process(Self().pid, *start + 1));

  // Another user's process, a connection this process does not hold the other end of, and
  // another executable than the installed one are each refused.
  EXPECT_FALSE(remote.verify_broker({Self().pid, Self().uid + 1}, helper_end_.get()));
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  base::UniqueFd other_helper_end(other[0]);
  ::close(other[1]);
  EXPECT_FALSE(remote.verify_broker(Self(), other_helper_end.get()));
  auto elsewhere = ExaminerProcess::Start("/usr/bin/true");
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE((*elsewhere)->Examiner().verify_broker(Self(), helper_end_.get()));
}

TEST_F(ExaminerProcessTest, KeepsOnlyTheCapabilitiesAdmissionNeeds) {
  auto started = ExaminerProcess::Start(OwnExecutable());
  ASSERT_TRUE(started);
  // The process confines itself before it answers its first question.
  (void)(*started)->Examiner().same_process(Self().pid, 1);
  // CAP_DAC_READ_SEARCH (2) and CAP_SYS_PTRACE (19), nothing else.
  for (const char* set : {"CapPrm", "CapEff"}) {
    EXPECT_EQ(StatusLine((*started)->pid(), set), std::string(set) + ":\t0000000000080004");
  }
  EXPECT_EQ(StatusLine((*started)->pid(), "CapInh"), "CapInh:\t0000000000000000");
  EXPECT_EQ(StatusLine((*started)->pid(), "NoNewPrivs"), "NoNewPrivs:\t1");
}

TEST_F(ExaminerProcessTest, EndsOnTheStopSignalsTheHelperBlocks) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stop, &before);
  auto started = ExaminerProcess::Start(OwnExecutable());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started);
  // Answered once, so the process is past its setup.
  (void)(*started)->Examiner().same_process(Self().pid, 1);
  EXPECT_EQ(StatusLine((*started)->pid(), "SigBlk"), "SigBlk:\t0000000000000000");
}

TEST_F(ExaminerProcessTest, AnExaminerThatIsGoneRefusesAtOnce) {
  auto started = ExaminerProcess::Start(OwnExecutable());
  ASSERT_TRUE(started);
  PeerExaminer remote = (*started)->Examiner();
  ASSERT_EQ(::kill((*started)->pid(), SIGKILL), 0);
  EXPECT_FALSE(remote.verify_broker(Self(), helper_end_.get()));
  EXPECT_FALSE(remote.same_process(Self().pid, 1));
}

}  // namespace
}  // namespace lumitrove::elevation
