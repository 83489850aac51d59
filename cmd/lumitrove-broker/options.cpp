#include "cmd/lumitrove-broker/options.h"

#include <string_view>

namespace lumitrove::broker {
namespace {

constexpr int kUsage = 2;

constexpr std::string_view kPhysicalWorker = "--physical-worker";
constexpr std::string_view kInstallUpdate = "--install-update";
constexpr std::string_view kSource = "--source";

bool IsBool(std::string_view text) {
  // The forms a standard flag parser accepts for a boolean.
  for (std::string_view t :
       {"1", "t", "T", "true", "TRUE", "True", "0", "f", "F", "false", "FALSE", "False"}) {
    if (text == t) return true;
  }
  return false;
}

// The per-user broker's silent option syntax. Returns the exit code when parsing ends the
// program; otherwise sets root_option_named when a root mode's option appeared in any form.
std::optional<int> Parse(const std::vector<std::string>& args, bool& root_option_named) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = arg[1] == '-' ? 2 : 1;
    if (hyphens == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view body = arg.substr(hyphens);
    if (body.empty() || body[0] == '-' || body[0] == '=') return kUsage;
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    if (body == "stdio" || body == "physical-worker" || body == "install-update") {
      if (value && !IsBool(*value)) return kUsage;
      if (body != "stdio") root_option_named = true;
    } else if (body == "source") {
      if (!value && ++i >= args.size()) return kUsage;
    } else if (body == "h" || body == "help") {
      return 0;
    } else {
      return kUsage;
    }
  }
  return std::nullopt;
}

// The root modes run as root from a command line that another program checks (the helper
// starts the worker; polkit lets the installer run on its first argument alone), so each has one
// exact form and nothing a later option could undo: "--physical-worker" alone, or
// "--install-update --source PATH".
std::optional<ModeChoice> StrictRootMode(const std::vector<std::string>& args) {
  ModeChoice choice;
  if (args.size() == 1 && args[0] == kPhysicalWorker) {
    choice.mode = Mode::kPhysicalWorker;
    return choice;
  }
  if (args.size() == 3 && args[0] == kInstallUpdate && args[1] == kSource) {
    choice.mode = Mode::kInstaller;
    choice.source = args[2];
    return choice;
  }
  return std::nullopt;
}

}  // namespace

ModeChoice ChooseMode(const std::vector<std::string>& args, unsigned euid) {
  ModeChoice choice;
  bool root_option_named = false;
  if (auto code = Parse(args, root_option_named)) {
    choice.exit_code = code;
    return choice;
  }
  if (!root_option_named) return choice;
  std::optional<ModeChoice> root = StrictRootMode(args);
  if (euid != 0 || !root) {
    choice.exit_code = kUsage;
    return choice;
  }
  return *root;
}

}  // namespace lumitrove::broker
