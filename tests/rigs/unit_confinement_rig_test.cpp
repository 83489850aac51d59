// The helper's unit, applied by the confinement runner, against what a compromised helper could
// try on another root process or on the system: each call is refused, while the calls its work
// needs stay allowed.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/rigs/rig.h"

namespace lumitrove::rigs {
namespace {

enum class Outcome { kAllowed, kRefused, kKilled };

struct ProbeCase {
  const char* call;
  Outcome outcome;

  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.call; }
};

class UnitConfinementTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(UnitConfinementTest, TheHelpersUnitRefusesWhatReachesBeyondIt) {
  LUMITROVE_REQUIRE_RIG();
  // Another root process, outside the confinement.
  Process target = Spawn({"sleep", "60"});
  const CommandResult probe =
      RunShell(std::string(LUMITROVE_UNIT_CONFINEMENT) + " " + LUMITROVE_HELPER_UNIT + " " +
               LUMITROVE_CONFINEMENT_PROBE + " " + GetParam().call + " " +
               std::to_string(target.pid()) + "; echo status $?");
  switch (GetParam().outcome) {
    case Outcome::kAllowed:
      EXPECT_EQ(probe.output, "returned 0 0\nstatus 0\n");
      break;
    case Outcome::kRefused:
      EXPECT_EQ(probe.output, "returned -1 " + std::to_string(EPERM) + "\nstatus 0\n");
      break;
    case Outcome::kKilled:  // the shell may say so before the status
      EXPECT_EQ(probe.output.find("returned"), std::string::npos) << probe.output;
      EXPECT_TRUE(probe.output.ends_with("status " + std::to_string(128 + SIGSYS) + "\n"))
          << probe.output;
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
        ProbeCase{"open_tree", Outcome::kKilled}, ProbeCase{"fsopen", Outcome::kKilled}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.call); });

}  // namespace
}  // namespace lumitrove::rigs
