// The helper's unit, applied by the confinement runner, against what a compromised helper could
// try on another root process or on the system: each call is refused, while the calls its work
// needs stay allowed.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "tests/rigs/rig.h"

namespace lumitrove::rigs {
namespace {

// kDenied: the kernel's access check on another process says no (EACCES).
enum class Outcome { kAllowed, kRefused, kDenied, kKilled };

struct ProbeCase {
  const char* call;
  Outcome outcome;

  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.call; }
};

std::string RunProbe(const char* call, pid_t target) {
  return RunShell(std::string(LUMITROVE_UNIT_CONFINEMENT) + " " + LUMITROVE_HELPER_UNIT + " " +
                  LUMITROVE_CONFINEMENT_PROBE + " " + call + " " + std::to_string(target) +
                  "; echo status $?")
      .output;
}

std::string Returned(int errno_value) {
  return "returned -1 " + std::to_string(errno_value) + "\nstatus 0\n";
}

class UnitConfinementTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(UnitConfinementTest, TheHelpersUnitRefusesWhatReachesBeyondIt) {
  LUMITROVE_REQUIRE_RIG();
  // Another root process, outside the confinement.
  Process target = Spawn({"sleep", "60"});
  const std::string probe = RunProbe(GetParam().call, target.pid());
  switch (GetParam().outcome) {
    case Outcome::kAllowed:
      EXPECT_EQ(probe, "returned 0 0\nstatus 0\n");
      break;
    case Outcome::kRefused:
      EXPECT_EQ(probe, Returned(EPERM));
      break;
    case Outcome::kDenied:
      EXPECT_EQ(probe, Returned(EACCES));
      break;
    case Outcome::kKilled:  // the shell may say so before the status
      EXPECT_EQ(probe.find("returned"), std::string::npos) << probe;
      EXPECT_TRUE(probe.ends_with("status " + std::to_string(128 + SIGSYS) + "\n")) << probe;
      break;
  }
  target.Stop(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnitConfinementTest,
    ::testing::Values(
        ProbeCase{"getpid", Outcome::kAllowed}, ProbeCase{"setns_net", Outcome::kAllowed},
        ProbeCase{"setns_mnt", Outcome::kRefused}, ProbeCase{"setns_any", Outcome::kRefused},
        ProbeCase{"process_vm_readv", Outcome::kKilled},
        ProbeCase{"process_vm_writev", Outcome::kKilled},
        ProbeCase{"process_madvise", Outcome::kKilled}, ProbeCase{"kcmp", Outcome::kKilled},
        ProbeCase{"pidfd_getfd", Outcome::kKilled}, ProbeCase{"ptrace", Outcome::kKilled},
        ProbeCase{"open_by_handle_at", Outcome::kKilled},
        ProbeCase{"io_uring_setup", Outcome::kKilled},
        ProbeCase{"io_uring_enter", Outcome::kKilled},
        ProbeCase{"io_uring_register", Outcome::kKilled},
        ProbeCase{"userfaultfd", Outcome::kKilled}, ProbeCase{"mount", Outcome::kKilled},
        ProbeCase{"open_tree", Outcome::kKilled}, ProbeCase{"fsopen", Outcome::kKilled},
        ProbeCase{"proc_mem_read", Outcome::kDenied}, ProbeCase{"proc_mem_write", Outcome::kDenied},
        ProbeCase{"proc_root", Outcome::kDenied}, ProbeCase{"proc_fd", Outcome::kDenied}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.call); });

// A root process with no capabilities beyond the helper's, its own child for one: the kernel's
// owner and capability checks let root reach it, and only the helper's own Landlock domain
// keeps it out. Each probe is a process confined on its own, as a helper would be.
TEST(UnitConfinementTest, AnotherConfinedRootProcessStaysOutOfReach) {
  LUMITROVE_REQUIRE_RIG();
  Process target = Spawn({"setpriv", "--inh-caps=-all", "--bounding-set=-all", "sleep", "60"});
  ASSERT_TRUE(base::testing::Eventually([&] {
    return MustRunShell("grep ^CapPrm: /proc/" + std::to_string(target.pid()) + "/status") ==
           "CapPrm:\t0000000000000000\n";
  }));
  for (const char* call : {"proc_mem_read", "proc_mem_write", "proc_root", "proc_fd"}) {
    EXPECT_EQ(RunProbe(call, target.pid()), Returned(EACCES)) << call;
  }
  target.Stop(SIGKILL);
}

}  // namespace
}  // namespace lumitrove::rigs
