/*
 * Fills an Options that starts out with its defaults in one pass over the arguments, so an option
 * not given keeps its default and a repeated one ends with its last value.
 */
#include "cmd/lumitrove-helper/options.h"

#include <optional>

namespace lumitrove::helper {

using base::Error;
using base::Result;

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') return Error("bad option syntax");
    std::string_view name = arg;
    std::optional<std::string> value;
    // Splits at the first '=', so a value may hold more of them. "-socket=" gives an empty value,
    // which still counts as given.
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      options.help = true;
      return options;
    }
    std::string* field = name == "socket"        ? &options.socket
                         : name == "state-root"  ? &options.state_root
                         : name == "broker-path" ? &options.broker_path
                                                 : nullptr;
    if (field == nullptr) return Error("unknown option " + std::string(name));
    if (!value) {
      if (i + 1 >= args.size()) return Error("option needs a value: " + std::string(name));
      // The next argument is taken as it stands, even with a dash: "-socket -h" sets socket to
      // "-h".
      value = args[++i];
    }
    *field = std::move(*value);
  }
  return options;
}

}  // namespace lumitrove::helper
