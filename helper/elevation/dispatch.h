#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "helper/elevation/manager.h"
#include "rpc/json.h"

namespace lumitrove::elevation {

// Routes a `lumitrove/vpn` request of an admitted connection to the session's manager; every
// other pair is `unsupported`. ctx is the session's context.
base::Result<rpc::RawJson> Dispatch(const base::Context& ctx, Manager& manager,
                                    std::string_view channel, std::string_view method,
                                    const rpc::RawJson& args);

}  // namespace lumitrove::elevation
