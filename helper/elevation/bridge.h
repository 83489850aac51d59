#pragma once

// Requests that must leave through the physical network, outside the tunnel: each runs in a
// root child, the installed broker started with --physical-worker, one frame in, one out.

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "helper/elevation/session.h"
#include "rpc/helper_protocol.h"
#include "rpc/helper_wire.h"

namespace lumitrove::elevation {

// Runs one physical request of the session under ctx (cancelled by the connection's watcher):
// at most 8 at once per session, 105 seconds each; a probe's `cancel` is answered here.
base::Result<rpc::RawJson> PhysicalCall(Session& session, const base::Context& ctx,
                                        const std::string& broker_path,
                                        const rpc::Request& request);

// Starts the checked broker executable as a root worker for the request and returns the
// result or error of its single answer. The worker is killed when ctx ends.
base::Result<rpc::RawJson> RunPhysicalWorker(const base::Context& ctx,
                                             const std::string& broker_path,
                                             const rpc::Request& request);

}  // namespace lumitrove::elevation
