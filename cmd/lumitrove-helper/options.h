#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "rpc/helper_protocol.h"

namespace lumitrove::helper {

struct Options {
  std::string socket = rpc::helper::kSocketPath;
  std::string state_root = "/var/lib/lumitrove/users";
  std::string broker_path = "/usr/lib/lumitrove/LumitroveBroker";
  bool help = false;  // -h or -help: the program ends at once with code 0
};

// Reads "-name value", "-name=value" and the same with "--". Parsing stops at the first
// argument that is not an option (or after "--"); what follows is ignored. Fails on an
// unknown option or a missing value. args excludes the program name.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace lumitrove::helper
