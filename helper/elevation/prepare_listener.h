#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "helper/elevation/listener.h"

namespace lumitrove::elevation {

struct GroupRecord {
  std::string name;
  std::string gid;  // numeric group id as text
};

using LookupGroupFunc = std::function<base::Result<GroupRecord>(const std::string& name)>;

// The system's group database.
base::Result<GroupRecord> SystemLookupGroup(const std::string& name);

// The listening socket at path, owned by root and the group `lumitrove` with mode 0660, in a
// real root-owned directory of mode exactly 0755 (created when missing). A stale socket at
// path is replaced; anything else there is refused.
base::Result<UnixListener> PrepareListener(const std::string& path,
                                           const LookupGroupFunc& lookup_group);

}  // namespace lumitrove::elevation
