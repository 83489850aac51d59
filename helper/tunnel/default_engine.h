#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/engine/engine.h"
#include "dataplane/engine/engine_config.h"
#include "helper/tunnel/engine.h"
#include "net/physical.h"

namespace lumitrove::tunnel {

// The packet engine on a transport bind whose sockets leave through the physical interface;
// nothing is opened until the tunnel device opens the bind.
base::Result<std::unique_ptr<Engine>> DefaultEngine(const engine::Config& config,
                                                    const std::string& settings, base::UniqueFd tun,
                                                    Protector protector,
                                                    const net::Physical& physical);

// The same with the engine's timings and probe targets given.
base::Result<std::unique_ptr<Engine>> NewDefaultEngine(const engine::Config& config,
                                                       const std::string& settings,
                                                       base::UniqueFd tun, Protector protector,
                                                       const net::Physical& physical,
                                                       engine::EngineOptions options);

}  // namespace lumitrove::tunnel
