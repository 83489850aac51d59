#pragma once

// Test-only: a CommandRunner that records every command and fails the ones a test picks.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "helper/tunnel/command_runner.h"

namespace lumitrove::tunnel::testing {

class RecordingRunner final : public CommandRunner {
 public:
  // "program arg arg ..." for each command run, in order; RunInput adds " <<input" lines apart.
  std::vector<std::string> commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::vector<std::string> inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
  }
  // Commands whose line starts with this text fail (every time) with "<line>: failed".
  void FailWhenStartsWith(std::string prefix) {
    std::lock_guard lock(mu_);
    failing_.push_back(std::move(prefix));
  }
  void Clear() {
    std::lock_guard lock(mu_);
    commands_.clear();
    inputs_.clear();
    failing_.clear();
  }
  // Runs before each command is recorded; lets a test act in the middle of a set-up.
  std::function<void(const std::string& line)> on_command;
  // Fail a command whose context has ended, as a killed program would.
  bool honour_context = false;

  base::Status Run(const base::Context& ctx, const std::string& program,
                   const std::vector<std::string>& args) override {
    return Record(ctx, {}, program, args);
  }
  base::Status RunInput(const base::Context& ctx, const std::string& input,
                        const std::string& program, const std::vector<std::string>& args) override {
    return Record(ctx, input, program, args);
  }

 private:
  base::Status Record(const base::Context& ctx, const std::string& input,
                      const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const std::string& a : args) line += " " + a;
    if (on_command) on_command(line);
    std::lock_guard lock(mu_);
    commands_.push_back(line);
    if (!input.empty()) inputs_.push_back(input);
    if (honour_context && ctx.Done()) return base::Error(line + ": signal: killed");
    for (const std::string& prefix : failing_) {
      if (line.rfind(prefix, 0) == 0) return base::Error(line + ": failed");
    }
    return base::Ok();
  }

  mutable std::mutex mu_;
  std::vector<std::string> commands_;
  std::vector<std::string> inputs_;
  std::vector<std::string> failing_;
};

}  // namespace lumitrove::tunnel::testing
