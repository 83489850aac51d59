#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace lumitrove::elevation {

// Prepares <root>/<uid>, the directory of one user's tunnel state: a real directory owned by
// root with mode exactly 0700, created when missing. The root must be a real, root-owned
// directory that no one else can write to (sticky excepted): otherwise another user could
// swap the per-user directory for a link between this check and root's use of it.
base::Result<std::string> EnsureStateDir(const std::string& root, uint32_t uid);

}  // namespace lumitrove::elevation
