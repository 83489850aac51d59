#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "internal/tunnel/engine.h"
#include "net/physical.h"
#include "site-routing/engine.h"
#include "site-routing/engine_config.h"

namespace lumitrove::tunnel {

// The packet engine on a transport bind whose sockets leave through the physical interface;
// nothing is opened until the tunnel device opens the bind.
base::Result<std::unique_ptr<Engine>> defaultEngine(const siterouting::Config& config,
                                                    const std::string& settings, base::UniqueFd tun,
                                                    Protector protector,
                                                    const net::Physical& physical);

// The same with the engine's timings and probe targets given.
base::Result<std::unique_ptr<Engine>> NewDefaultEngine(const siterouting::Config& config,
                                                       const std::string& settings,
                                                       base::UniqueFd tun, Protector protector,
                                                       const net::Physical& physical,
                                                       siterouting::EngineOptions options);

}  // namespace lumitrove::tunnel
