#pragma once

// A program started by the broker's root and update modes: no PATH search, its own process
// group, a parent-death signal, and standard error discarded.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/unique_fd.h"

namespace lumitrove::broker {

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the path executed
  int stdin_fd = -1;              // -1: /dev/null
  bool capture_stdout = false;    // else /dev/null
  int death_signal = 0;           // sent to the child when the spawning thread ends; 0: none
};

class SpawnedProcess {
 public:
  static base::Result<SpawnedProcess> Start(const SpawnSpec& launch);
  SpawnedProcess(SpawnedProcess&& other) noexcept;
  SpawnedProcess& operator=(SpawnedProcess&&) = delete;
  // A child still running is killed with its group and reaped (for at most 3 seconds).
  ~SpawnedProcess();

  // The read end of the captured standard output; invalid when not captured.
  int stdout_fd() const { return stdout_.get(); }
  // A descriptor that becomes readable once the child has ended.
  int exit_fd() const { return pidfd_.get(); }
  // The wait status once the child ended within `timeout`; nullopt otherwise. A child reaped
  // elsewhere gives -1, which is no normal exit.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void KillGroup();

 private:
  SpawnedProcess(pid_t pid, base::UniqueFd pidfd, base::UniqueFd out)
      : pid_(pid), pidfd_(std::move(pidfd)), stdout_(std::move(out)) {}
  pid_t pid_;
  base::UniqueFd pidfd_;
  base::UniqueFd stdout_;
};

}  // namespace lumitrove::broker
