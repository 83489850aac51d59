#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumitrove::broker {

enum class Mode { kUserBroker, kPhysicalWorker, kInstaller };

// What the command line asks for, or the exit code that ends the program at once.
struct ModeChoice {
  std::optional<int> exit_code;  // set when the program must exit without running a mode
  Mode mode = Mode::kUserBroker;
  std::string source;  // the installer's package path
};

// Parses the arguments after the program name: options with one or two leading hyphens, a text
// option's value after "=" or as the next argument, a boolean alone or with "=true"/"=false",
// stopping at the first argument that is not an option. A command line that names a root mode's
// option in any form must be exactly "--physical-worker" or "--install-update --source PATH",
// run with `euid` 0; anything else is a usage error.
ModeChoice ChooseMode(const std::vector<std::string>& args, unsigned euid);

}  // namespace lumitrove::broker
