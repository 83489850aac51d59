#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::tunnel {

// Runs the system programs (`ip`, `nft`, `resolvectl`) through which every change of the
// system's network configuration is made. Tests replace it with a recording runner.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual base::Status Run(const base::Context& ctx, const std::string& program,
                           const std::vector<std::string>& args) = 0;
  virtual base::Status RunInput(const base::Context& ctx, const std::string& input,
                                const std::string& program,
                                const std::vector<std::string>& args) = 0;
};

// How long one command may run before it is killed.
inline constexpr std::chrono::seconds kCommandTimeLimit{30};

// Runs program (found through PATH) with args, input on its standard input when not empty (else
// none), standard output and error captured together. The program is killed when the 30-second
// limit passes or ctx ends. A failure reads
//   "<program> <args joined by spaces>: <cause>: <trimmed output, first 512 bytes>"
// where the cause is "exit status N", "signal: <name>" or why the program could not start.
base::Status RunCommand(const base::Context& ctx, std::string_view input,
                        const std::string& program, const std::vector<std::string>& args);

class ExecRunner final : public CommandRunner {
 public:
  base::Status Run(const base::Context& ctx, const std::string& program,
                   const std::vector<std::string>& args) override {
    return RunCommand(ctx, {}, program, args);
  }
  base::Status RunInput(const base::Context& ctx, const std::string& input,
                        const std::string& program, const std::vector<std::string>& args) override {
    return RunCommand(ctx, input, program, args);
  }
};

}  // namespace lumitrove::tunnel
