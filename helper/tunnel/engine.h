#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/awg/device_snapshot.h"
#include "dataplane/engine/engine_config.h"
#include "net/physical.h"

namespace lumitrove::tunnel {

// The running packet engine as the tunnel manager sees it. It owns the TUN device it was built
// with and the tunnel device inside it.
class Engine {
 public:
  virtual ~Engine() = default;
  // The tunnel device's peers: routes, handshakes and counters.
  virtual awg::DeviceSnapshot Snapshot() = 0;
  // Proves that TCP gets through the tunnel.
  virtual base::Status ProbeTunnel(const base::Context& ctx) = 0;
  // Stops everything, the TUN device included; safe to call more than once.
  virtual void Close() = 0;
  // The data path died on its own.
  virtual bool Failed() = 0;
};

// Makes a socket bypass the tunnel; true when it was bound to the physical interface.
using Protector = std::function<bool(int fd)>;

// Binds sockets to the named interface with SO_BINDTODEVICE; false for a negative descriptor or
// an empty name.
Protector DeviceProtector(std::string physical_name);

// Builds and starts an engine. On failure the TUN device has been closed.
using EngineFactory = std::function<base::Result<std::unique_ptr<Engine>>(
    const engine::Config& config, const std::string& settings, base::UniqueFd tun,
    Protector protector, const net::Physical& physical)>;

}  // namespace lumitrove::tunnel
