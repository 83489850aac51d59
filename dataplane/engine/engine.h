#pragma once

// The data path while a tunnel is up. Between the local TUN device and the tunnel device, every
// TCP connection and UDP flow of the user's programs ends in an inbound stack and is opened
// again: to a synthetic address whose domain goes directly, out of the physical network through
// a protected socket; to anything else, through the tunnel. Flows to port 53 are answered by the
// DNS proxy. Other packets (ICMP and the rest) pass into the tunnel unchanged.
//
// Tasks while running: the TUN reader and writer, the tunnel device's own tasks (its reading
// task also fetches the outbound stack's packets), and one or two per flow. At most 256 flows run
// at once, TCP and UDP together. README.md beside this header draws the path of a packet.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/awg/bind.h"
#include "dataplane/awg/device_snapshot.h"
#include "dataplane/engine/engine_config.h"
#include "dataplane/engine/flow_copy.h"

namespace lumitrove::engine {

// Makes a socket bypass the tunnel; true when it did.
using Protector = std::function<bool(int fd)>;

struct ProbeTarget {
  std::string address;
  std::uint16_t port = 0;
};

// Timings and targets; the defaults are the product's, tests shorten them.
struct EngineOptions {
  std::vector<ProbeTarget> probe_targets = {{"1.1.1.1", 443}, {"9.9.9.9", 443}};
  std::chrono::milliseconds probe_timeout{4000};
  // How long a handshake-only probe waits for the first handshake.
  std::chrono::milliseconds handshake_wait{8000};
  std::chrono::milliseconds dial_timeout{12000};
  CopyTimings tcp = kTcpCopyTimings;
  CopyTimings udp = kUdpCopyTimings;
  // A UDP flow to port 53 that has answered ends when no further query comes this soon, so
  // lookups from random source ports do not hold flow slots.
  std::chrono::milliseconds dns_answered_idle{2000};
};

inline constexpr int kMaxFlows = 256;

class Engine {
 public:
  struct Impl;
  explicit Engine(std::unique_ptr<Impl> impl);
  ~Engine();  // closes
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The tunnel device's peers: routes, handshakes and counters.
  awg::DeviceSnapshot Snapshot();
  // Proves that TCP gets through the tunnel: a connection to the first probe target, else to
  // the second. When neither target lies inside the peers' allowed IPs (a split tunnel), a
  // completed handshake is the proof instead.
  base::Status ProbeTunnel(const base::Context& ctx);
  // Cuts every flow and stops every task; the first call does the work, a concurrent one waits
  // for it. Never from a flow task.
  void Close();
  // The TUN device failed in either direction while nobody was closing the engine.
  bool Failed() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds and starts an engine that owns tun from now on, also when the build fails (it is then
// closed once, here). The bind is used as it is; its sockets are already protected. Errors, in
// this order: "missing protected transport", "missing TUN or socket protector", the
// configuration's (ValidateConfig), the mapping's, "stack setup: ...",
// "invalid AWG configuration", "AWG startup failed".
base::Result<std::unique_ptr<Engine>> NewEngineWithProtectedBind(
    const std::string& settings, base::UniqueFd tun, Protector protector,
    std::shared_ptr<awg::Bind> bind, const Config& config, EngineOptions options = {});

}  // namespace lumitrove::engine
