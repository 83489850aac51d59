#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace lumitrove::broker {

// How a finished program ended and what it wrote.
struct ProgramOutcome {
  bool exited = false;  // ended through exit() rather than a signal
  int exit_status = 0;  // meaningful when exited
  std::string out;
  std::string err;
};

// Runs `name` (looked up on PATH like a shell would) with `args`, feeding `input` on its standard
// input and capturing both output streams. Fails with an errno-bearing error when the program
// cannot be started; ENOENT means it is not on the search path.
base::Result<ProgramOutcome> RunProgram(const std::string& name,
                                        const std::vector<std::string>& args,
                                        const std::string& input);

}  // namespace lumitrove::broker
