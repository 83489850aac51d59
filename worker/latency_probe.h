#pragma once

// The root worker's latency probe: one ICMP echo per distinct host, sent from the physical
// interface, one result per requested profile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "net/discovery.h"
#include "worker/icmp_echo.h"

namespace lumitrove::worker {

// Running batches of this process by request id, so that a batch can be cancelled.
class ProbeRegistry {
 public:
  // Registers ctx (cancelling a batch already registered under id) until the returned value
  // goes away; a newer batch's registration is left in place.
  class Registration {
   public:
    Registration(ProbeRegistry& registry, std::string id, base::Context ctx);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    ProbeRegistry& registry_;
    std::string id_;
    uint64_t serial_;
  };

  // Cancels the batch registered under id; whether there was one.
  bool Cancel(const std::string& id);

 private:
  struct Entry {
    base::Context ctx;
    uint64_t serial = 0;
  };
  std::mutex ping_mu_;
  std::map<std::string, Entry> ping_tasks_;
  uint64_t next_serial_ = 0;
};

struct ProbeSteps {
  // The physical network, the tunnel interface excluded.
  net::Discoverer discover_physical;
  IcmpListener listen_icmp;
  // Milliseconds since the Unix epoch.
  std::function<int64_t()> now_millis;
  std::chrono::milliseconds batch_timeout{6000};
  std::chrono::milliseconds host_timeout{1500};
};

// The steps of the running system.
ProbeSteps SystemProbeSteps();

// lumitrove/ping: "probeLocations" answers a PingBatchReply, "cancel" {cancelled}. args is the
// raw JSON of the request's arguments; the result is JSON text.
base::Result<std::string> Ping(const base::Context& ctx, std::string_view method,
                               std::string_view args, ProbeRegistry& registry,
                               const ProbeSteps& steps);

}  // namespace lumitrove::worker
