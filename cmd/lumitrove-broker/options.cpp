#include "cmd/lumitrove-broker/options.h"

#include <string_view>

namespace lumitrove::broker {
namespace {

constexpr int kUsage = 2;

struct Parsed {
  bool stdio = false;
  bool physical_worker = false;
  bool install_update = false;
  std::string source;
  size_t remaining = 0;
};

bool ParseBool(std::string_view text, bool& out) {
  // The forms a standard flag parser accepts for a boolean.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return out = false, true;
  }
  return false;
}

// Returns an exit code when parsing ends the program.
std::optional<int> Parse(const std::vector<std::string>& args, Parsed& p) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = arg[1] == '-' ? 2 : 1;
    if (hyphens == 2 && arg.size() == 2) {  // "--" ends the options and is consumed
      ++i;
      break;
    }
    std::string_view body = arg.substr(hyphens);
    if (body.empty() || body[0] == '-' || body[0] == '=') return kUsage;
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    bool* flag = body == "stdio"             ? &p.stdio
                 : body == "physical-worker" ? &p.physical_worker
                 : body == "install-update"  ? &p.install_update
                                             : nullptr;
    if (flag != nullptr) {
      if (value && !ParseBool(*value, *flag)) return kUsage;
      if (!value) *flag = true;
    } else if (body == "source") {
      if (!value) {
        if (i + 1 >= args.size()) return kUsage;
        value = args[++i];
      }
      p.source = std::string(*value);
    } else if (body == "h" || body == "help") {
      return 0;
    } else {
      return kUsage;
    }
  }
  p.remaining = args.size() - i;
  return std::nullopt;
}

}  // namespace

ModeChoice ChooseMode(const std::vector<std::string>& args, unsigned euid) {
  ModeChoice choice;
  Parsed p;
  if (auto code = Parse(args, p)) {
    choice.exit_code = code;
    return choice;
  }
  if (!p.physical_worker && !p.install_update) return choice;
  if (euid != 0 || (p.physical_worker && p.install_update) || p.remaining != 0) {
    choice.exit_code = kUsage;
    return choice;
  }
  choice.mode = p.physical_worker ? Mode::kPhysicalWorker : Mode::kInstaller;
  choice.source = p.source;
  return choice;
}

}  // namespace lumitrove::broker
