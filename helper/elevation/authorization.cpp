/*
 * Puts the question to polkit by running pkcheck as a child process and turning its outcome into a
 * Status. RunPkcheck verifies the program before launching it, and only exit status 0 gives Ok.
 */
#include "helper/elevation/authorization.h"

#include <signal.h>

#include "base/child_process.h"
#include "common/installed_executable.h"

namespace lumitrove::elevation {

using base::Error;
using base::Status;

Status PkcheckAuthorize(uint32_t pid, uint64_t start_time, uint32_t uid) {
  return RunPkcheck(kPkcheckPath, pid, start_time, uid);
}

Status RunPkcheck(const std::string& pkcheck_path, uint32_t pid, uint64_t start_time, uint32_t uid,
                  std::chrono::steady_clock::duration limit) {
  if (Status s = common::VerifyPinnedHelper(pkcheck_path); !s) return s;
  // The start time tells the process apart from a later one that reuses its pid. Pid 4242, start
  // time 31337 and uid 1000 give "4242,31337,1000".
  const std::string subject =
      std::to_string(pid) + "," + std::to_string(start_time) + "," + std::to_string(uid);
  base::ChildOptions launch;
  launch.argv = {pkcheck_path, "--action-id", kPolkitAction, "--process", subject};
  launch.death_signal = SIGKILL;
  launch.kill_group_at_exit = true;
  base::Result<base::ChildExit> exit =
      base::RunChild(base::Context::Background().WithTimeout(limit), launch);
  if (!exit) return Error("pkcheck denied: " + exit.error().text());
  // Tested before the exit status, so that a timeout is not reported as an ordinary death by
  // signal.
  if (exit->killed) return Error("pkcheck denied: no answer in time");
  if (exit->Succeeded()) return base::Ok();
  if (exit->Exited())
    return Error("pkcheck denied: exit status " + std::to_string(exit->ExitCode()));
  return Error("pkcheck denied: killed by signal " + std::to_string(exit->TermSignal()));
}

}  // namespace lumitrove::elevation
