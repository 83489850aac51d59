/*
 * Carries out physical network requests by handing each one to a short-lived worker process,
 * started from the broker's executable. PhysicalCall validates ping requests, takes a network slot
 * and registers each probe in session.pings, then RunPhysicalWorker sends the request as a frame
 * on the worker's input and decodes the single response frame. A cancel request finds its probe
 * through that map, which pings_mu guards.
 */
#include "helper/elevation/bridge.h"

#include <signal.h>

#include <chrono>
#include <optional>

#include "base/child_process.h"
#include "common/installed_executable.h"
#include "helper/elevation/limited_output.h"
#include "helper/tunnel/messages.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using rpc::RawJson;

namespace {

constexpr auto kPhysicalRequestTimeLimit = std::chrono::seconds(105);
constexpr size_t kMaxProbeIdBytes = 128;

Error InvalidProbe() { return Error::User("invalid_request", tunnel::messages::kInvalidProbe); }

// The probe's requestId; nullopt when the arguments do not decode. Arguments of null carry
// no id.
std::optional<std::string> ReadProbeId(const RawJson& args) {
  // An empty id differs from nullopt: PhysicalCall accepts it for a cancel but refuses it for a
  // probe.
  if (rpc::KindOf(args.text) == rpc::JsonKind::kNull) return std::string();
  Result<rpc::helper::ProbeRef> probe = rpc::Decode<rpc::helper::ProbeRef>(args.text);
  if (!probe) return std::nullopt;
  return std::move(probe->request_id);
}

// Finding no such probe is a normal answer, sent as false, since the probe may already have ended.
// The entry is erased here, and PhysicalCall's own clean-up copes with its absence.
Result<RawJson> CancelProbe(Session& session, const std::string& id) {
  bool found = false;
  {
    std::lock_guard lock(session.pings_mu);
    auto it = session.pings.find(id);
    found = it != session.pings.end();
    if (found) {
      it->second->ctx.Cancel();
      session.pings.erase(it);
    }
  }
  Result<std::string> reply = rpc::Encode(rpc::helper::CancelReply{found});
  if (!reply) return reply.error();
  return RawJson{std::move(*reply)};
}

}  // namespace

Result<RawJson> PhysicalCall(Session& session, const base::Context& ctx,
                             const std::string& broker_path, const rpc::Request& request) {
  std::optional<std::string> probe_id;
  if (request.channel == rpc::kPingChannel) {
    probe_id = ReadProbeId(request.args);
    if (!probe_id || probe_id->size() > kMaxProbeIdBytes) return InvalidProbe();
    // Handled before a slot is taken, so a cancel still works when running requests hold all of
    // them. An empty id matches nothing, because probes without an id are refused below.
    if (request.method == rpc::kCancelMethod) return CancelProbe(session, *probe_id);
    if (probe_id->empty()) return InvalidProbe();
  }
  // Every path from here on has to reach Release; a return added in between would lose the slot
  // for the session.
  if (!session.network_slots.TryAcquire()) {
    return Error::User("busy", tunnel::messages::kServiceBusy);
  }
  base::Context limited = ctx.WithTimeout(kPhysicalRequestTimeLimit);
  std::shared_ptr<NetworkTask> task;
  if (probe_id) {
    task = std::make_shared<NetworkTask>(NetworkTask{limited});
    std::lock_guard lock(session.pings_mu);
    auto [it, inserted] = session.pings.try_emplace(*probe_id, task);
    if (!inserted) {
      // A newer probe with the same id replaces the older one, which ends.
      it->second->ctx.Cancel();
      it->second = task;
    }
  }
  // Runs without pings_mu held, so that a cancel or a newer probe can reach this one while the
  // worker is busy.
  Result<RawJson> result = RunPhysicalWorker(limited, broker_path, request);
  if (probe_id) {
    std::lock_guard lock(session.pings_mu);
    auto it = session.pings.find(*probe_id);
    // Only this call's own entry is removed. If probe A was replaced by B under the same id, A
    // finds B's task here and leaves it, so B can still be cancelled.
    if (it != session.pings.end() && it->second == task) session.pings.erase(it);
  }
  limited.Cancel();
  session.network_slots.Release();
  return result;
}

Result<RawJson> RunPhysicalWorker(const base::Context& ctx, const std::string& broker_path,
                                  const rpc::Request& request) {
  // Both conditions are checked before anything is launched: the method has to be a physical one
  // and the executable has to pass verification.
  if (!rpc::helper::IsPhysicalMethod(request.channel, request.method) ||
      !common::VerifyInstalledExecutable(broker_path).ok()) {
    return Error::User("access_denied", tunnel::messages::kWorkerUnverified);
  }
  Result<std::string> frame = rpc::EncodeRequestFrame(request);
  if (!frame) return Error::User("invalid_request", tunnel::messages::kInvalidServiceRequest);

  LimitedOutput output;
  base::ChildOptions launch;
  launch.argv = {broker_path, "--physical-worker"};
  launch.input = std::move(*frame);
  launch.out = [&output](std::string_view piece) { return output.Write(piece); };
  // The worker runs as root: it must not outlive the helper, nor leave anything running.
  launch.death_signal = SIGKILL;
  launch.kill_group_at_exit = true;
  Result<base::ChildExit> exit = base::RunChild(ctx, std::move(launch));
  if (!exit || !exit->Succeeded()) {
    // Looked at only after a failure, so an answer from a worker that succeeded just as the time
    // ran out is still used.
    if (ctx.Done()) {
      return Error::User("timeout", tunnel::messages::kServiceTimeout);
    }
    return Error::User("network_unavailable", tunnel::messages::kServiceRequestFailed);
  }

  Result<rpc::Response> answer = rpc::DecodeSingleResponseFrame(output.data());
  // An answer with another id does not belong to this request and is treated like an undecodable
  // one.
  if (!answer || answer->id != request.id) {
    return Error::User("network_unavailable", tunnel::messages::kWorkerBadAnswer);
  }
  // The worker ran properly but reports that the request failed; its own error goes back to the
  // caller.
  if (answer->error) return answer->error->ToBase();
  return std::move(answer->result);
}

}  // namespace lumitrove::elevation
