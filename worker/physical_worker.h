#pragma once

// The root physical worker: the installed broker started by the helper as root for exactly
// one request that must leave through the physical interface. One request frame in on standard
// input, one response frame out on standard output.

#include <sys/types.h>

#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "net/http_client.h"
#include "rpc/records.h"
#include "worker/latency_probe.h"

namespace lumitrove::worker {

struct PhysicalWorkerSteps {
  // The client of the service requests, given the exchange's overall time-out.
  net::HttpClientFactory new_control_http_client;
  // The client of the update-feed fetch.
  net::HttpClientFactory new_update_http_client;
  ProbeSteps probe;
  std::function<uid_t()> effective_uid;
};

// The steps of the running system: clients and probes bound to the discovered physical network.
PhysicalWorkerSteps SystemPhysicalWorkerSteps();

// The worker's own state: its lifetime context and the probe it runs.
struct PhysicalBroker {
  base::Context ctx;
  ProbeRegistry probes;
};

// Performs one physical request; the result is JSON text.
base::Result<std::string> DispatchPhysical(PhysicalBroker& broker, const rpc::Request& request,
                                           const PhysicalWorkerSteps& steps);

// Exit codes: 2 without root (nothing is read), when no request frame can be read or when the
// reply cannot be written; 0 once the reply was written.
int RunPhysicalRequestWorker(int in_fd, int out_fd, const PhysicalWorkerSteps& steps);

}  // namespace lumitrove::worker
