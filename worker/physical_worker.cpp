/*
 * Carries out one request as root and ends: it checks the user id, reads one frame, routes it by
 * channel and method to the service request, the manifest fetch or the probe, and writes one reply
 * frame. A refused or failed request still counts as a completed run, because its error travels
 * inside the reply. Clients, probe and user id come in through PhysicalWorkerSteps, so the same
 * path runs without root or a network.
 */
#include "worker/physical_worker.h"

#include <signal.h>
#include <unistd.h>

#include <map>

#include "common/service_settings.h"
#include "rpc/frame.h"
#include "rpc/helper_protocol.h"
#include "updates/update_manifest.h"
#include "worker/messages.h"
#include "worker/service_request.h"

namespace lumitrove::worker {
namespace {

// The manifest fetch takes no arguments: none, null or an empty object.
bool IsEmptyArgument(const std::string& args) {
  if (args.empty() || rpc::KindOf(args) == rpc::JsonKind::kNull) return true;
  // Values stay undecoded because only their number matters: " { } " gives an empty map and
  // passes, {"force":true} has one member, and an array does not decode to a map at all.
  auto members = rpc::Decode<std::map<std::string, rpc::RawJson>>(args);
  return members && members->empty();
}

base::Result<std::string> FetchManifest(const base::Context& ctx, const std::string& args,
                                        const net::HttpClientFactory& new_client) {
  if (!IsEmptyArgument(args)) {
    return base::Error::User("invalid_request", messages::kInvalidUpdateRequest);
  }
  base::Result<std::string> manifest =
      updates::FetchUpdateManifest(ctx, new_client, broker::kServiceHost);
  if (!manifest) return std::move(manifest).error();
  // Wraps the manifest as a reply with status 200, so the caller reads it in the same shape as a
  // service request's answer.
  return rpc::Encode(ServiceReply{.status_code = 200, .body = std::move(*manifest)});
}

}  // namespace

PhysicalWorkerSteps SystemPhysicalWorkerSteps() {
  PhysicalWorkerSteps steps;
  steps.new_control_http_client = [](std::chrono::milliseconds timeout) {
    return net::NewPhysicalHTTPClient(timeout);
  };
  steps.new_update_http_client = steps.new_control_http_client;
  steps.probe = SystemProbeSteps();
  steps.effective_uid = [] { return geteuid(); };
  return steps;
}

base::Result<std::string> DispatchPhysical(PhysicalBroker& broker, const rpc::Request& request,
                                           const PhysicalWorkerSteps& steps) {
  if (request.channel == rpc::kServiceHttpChannel && request.method == rpc::kServiceRequestMethod) {
    // Arguments that are not an object are refused here with their own text; an object with wrong
    // contents is refused inside RequestControl with another.
    if (rpc::KindOf(request.args.text) != rpc::JsonKind::kObject) {
      return base::Error::User("invalid_request", messages::kInvalidArgs);
    }
    return RequestControl(broker.ctx, request.args.text, steps.new_control_http_client);
  }
  if (request.channel == rpc::kUpdateFetchChannel && request.method == rpc::kFetchManifestMethod) {
    return FetchManifest(broker.ctx, request.args.text, steps.new_update_http_client);
  }
  // A ping method that IsPhysicalMethod does not accept falls through to the unsupported answer.
  if (request.channel == rpc::kPingChannel &&
      rpc::helper::IsPhysicalMethod(request.channel, request.method)) {
    return Ping(broker.ctx, request.method, request.args.text, broker.probes, steps.probe);
  }
  return base::Error::User("unsupported", messages::kUnsupported);
}

int RunPhysicalRequestWorker(int in_fd, int out_fd, const PhysicalWorkerSteps& steps) {
  // Checked before reading, so without root the request frame stays unread in the input.
  if (steps.effective_uid() != 0) return 2;
  // The helper may be gone by the time the reply is written: fail the write, not the process.
  signal(SIGPIPE, SIG_IGN);
  rpc::Request request;
  if (!rpc::ReadFrame(in_fd, request, base::Context())) return 2;

  PhysicalBroker broker;
  broker.ctx = base::Context().WithCancel();
  auto result = DispatchPhysical(broker, request, steps);
  // Ends anything still tied to the request's context before the reply goes out. The write below
  // therefore takes a fresh context, not this cancelled one.
  broker.ctx.Cancel();

  rpc::Response response{.id = request.id, .result = {}, .error = {}};
  if (result) {
    response.result.text = std::move(*result);
  } else if (auto record = rpc::Error::FromBase(result.error())) {
    response.error = std::move(*record);
  } else {
    // Used for an error that has no record form, so that the caller still receives a code and a
    // text.
    response.error = rpc::Error{"network_unavailable", messages::kRequestFailed};
  }
  return rpc::WriteFrame(out_fd, response, base::Context()) ? 0 : 2;
}

}  // namespace lumitrove::worker
