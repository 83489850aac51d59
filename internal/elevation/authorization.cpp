/*
 * Asks polkit, through its pkcheck program, whether a process may perform the helper's action. The
 * program file is verified before it runs, and only a normal exit with status 0 grants; a failed
 * start, another status or a signal all deny.
 */
#include "internal/elevation/authorization.h"

#include <sys/wait.h>

#include "internal/elevation/child_process.h"
#include "internal/elevation/installed_executable.h"

namespace lumitrove::elevation {

using base::Error;
using base::Status;

Status PkcheckAuthorize(uint32_t pid, uint64_t start_time, uint32_t uid) {
  return RunPkcheck(kPkcheckPath, pid, start_time, uid);
}

Status RunPkcheck(const std::string& pkcheck_path, uint32_t pid, uint64_t start_time,
                  uint32_t uid) {
  if (Status s = VerifyPinnedHelper(pkcheck_path); !s) return s;
  // For example pid 412, start time 9001 and uid 1000 give "412,9001,1000"; the start time tells
  // the process from a later one that reuses its pid.
  const std::string subject =
      std::to_string(pid) + "," + std::to_string(start_time) + "," + std::to_string(uid);
  ChildSpec launch;
  launch.argv = {pkcheck_path, "--action-id", kPolkitAction, "--process", subject};
  base::Result<int> status = RunChild(base::Context::Background(), launch);
  if (!status) return Error("pkcheck denied: " + status.error().text());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return base::Ok();
  if (WIFEXITED(*status)) {
    return Error("pkcheck denied: exit status " + std::to_string(WEXITSTATUS(*status)));
  }
  return Error("pkcheck denied: killed by signal " + std::to_string(WTERMSIG(*status)));
}

}  // namespace lumitrove::elevation
