#pragma once

// Runs a root child program to its end under a Context: its own process group, killed with
// the whole group when the context ends, and by the kernel if the helper dies first.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace lumitrove::elevation {

struct ChildSpec {
  // argv[0] is the path that is executed, as given (no PATH search).
  std::vector<std::string> argv;
  // Written to the child's standard input, which then ends. Empty: input from /dev/null.
  std::string input;
  // Receives the child's standard output in pieces; an error stops and kills the child and
  // is returned. Empty: output to /dev/null. Standard error always goes to /dev/null.
  std::function<base::Status(std::string_view)> output;
};

// The child's wait status once it has ended. Fails when it cannot be started, when the
// output sink refuses a piece, or with ctx.Err() when the context ended first (the child is
// killed then).
base::Result<int> RunChild(const base::Context& ctx, const ChildSpec& launch);

}  // namespace lumitrove::elevation
