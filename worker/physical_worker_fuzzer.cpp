// Feeds arbitrary requests to the worker's dispatch with steps that cannot reach any network:
// no HTTP client can be made, and the physical network has neither an IPv4 source nor DNS
// servers, so probes end without a socket.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "worker/physical_worker.h"

namespace {

lumitrove::worker::PhysicalWorkerSteps OfflineSteps() {
  using namespace lumitrove;
  worker::PhysicalWorkerSteps steps;
  steps.new_control_http_client = [](std::chrono::milliseconds) {
    return base::Result<std::unique_ptr<net::HttpClient>>(base::Error("offline"));
  };
  steps.probe.discover_physical = [](std::string_view) {
    return base::Result<net::Physical>(net::Physical{});
  };
  steps.probe.listen_icmp = [](const base::Context&,
                               const net::Physical&) -> base::Result<base::UniqueFd> {
    std::abort();  // never reached without an IPv4 source
  };
  steps.probe.now_millis = [] { return int64_t{0}; };
  steps.effective_uid = [] { return uid_t{0}; };
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove;
  static const worker::PhysicalWorkerSteps kSteps = OfflineSteps();
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first line chooses the method; the rest is the arguments.
  const std::size_t newline = text.find('\n');
  const std::string method = text.substr(0, newline);
  const std::string args = newline == std::string::npos ? "" : text.substr(newline + 1);
  if (!rpc::Decode<rpc::RawJson>(args) && !args.empty()) return 0;
  for (const char* channel : {"lumitrove/awg2-http", "lumitrove/ping"}) {
    worker::PhysicalBroker physical_broker;
    rpc::Request request{.id = 1, .channel = channel, .method = method, .args = {args}};
    (void)worker::DispatchPhysical(physical_broker, request, kSteps);
  }
  return 0;
}
