/*
 * Runs the few requests that a separate worker process must carry out, and lets probes be
 * cancelled by id. PhysicalCall takes a network slot, registers a probe in session.pings, and
 * hands the request to RunPhysicalWorker, which sends it as one frame on the child's standard
 * input and decodes one frame from its output. Cancelling goes through the context that the
 * probe's entry shares with the running worker. Access to session.pings is guarded by pings_mu,
 * which is not held while the worker runs.
 */
#include "internal/elevation/bridge.h"

#include <sys/wait.h>

#include <chrono>
#include <optional>

#include "internal/elevation/child_process.h"
#include "internal/elevation/installed_executable.h"
#include "internal/elevation/limited_output.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;

namespace {

constexpr auto kPhysicalRequestTimeLimit = std::chrono::seconds(105);
constexpr size_t kMaxProbeIdBytes = 128;

Error InvalidProbe() { return Error::User("invalid_request", "Неверный запрос проверки"); }

// `requestId` of a probe's arguments: an object whose key matches without regard to case,
// the value a text (or null, which leaves it empty). Anything else does not decode.
std::optional<std::string> ReadProbeId(std::string_view args) {
  // Malformed text yields a discarded value instead of an exception; that is neither null nor an
  // object, so it ends as nullopt.
  Json parsed = Json::parse(args, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_null()) return std::string();
  if (!parsed.is_object()) return std::nullopt;
  std::string id;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const std::string& key = it.key();
    // The length of "requestid"; it also keeps the index into that literal in range below.
    if (key.size() != 9) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>("requestid"[i]));
    }
    if (!same) continue;
    // If several keys match, such as "requestId" and "requestid", the last text visited wins, and
    // a null leaves an earlier value in place.
    if (it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    id = it->get<std::string>();
  }
  return id;
}

// An unknown id is not an error: it answers {"cancelled": false}. The entry is erased at once, so
// the call that owns the probe may find it gone when it cleans up.
Result<Json> CancelProbe(Session& session, const std::string& id) {
  std::lock_guard lock(session.pings_mu);
  auto it = session.pings.find(id);
  const bool found = it != session.pings.end();
  if (found) {
    it->second->ctx.Cancel();
    session.pings.erase(it);
  }
  return Json{{"cancelled", found}};
}

}  // namespace

// Names match exactly, including case. "cancel" is accepted here although PhysicalCall answers it
// without starting a worker.
bool IsPhysicalRequest(std::string_view channel, std::string_view method) {
  return (channel == "lumitrove/awg2-http" && method == "request") ||
         (channel == "lumitrove/ping" && (method == "probeLocations" || method == "cancel")) ||
         (channel == "lumitrove/linux-update" && method == "fetchManifest");
}

Result<Json> PhysicalCall(Session& session, const base::Context& ctx,
                          const std::string& broker_path, const IncomingRequest& request) {
  std::optional<std::string> probe_id;
  if (request.channel == "lumitrove/ping") {
    probe_id = ReadProbeId(request.args);
    if (!probe_id || probe_id->size() > kMaxProbeIdBytes) return InvalidProbe();
    // Handled before a slot is taken, so a cancel works even when all slots are busy.
    if (request.method == "cancel") return CancelProbe(session, *probe_id);
    if (probe_id->empty()) return InvalidProbe();
  }
  // Once a slot is acquired, control must reach the Release below; an early return in between
  // would lose the slot.
  if (!session.network_slots.TryAcquire()) {
    return Error::User("busy", "Дождитесь завершения служебного запроса");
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
  Result<Json> result = RunPhysicalWorker(limited, broker_path, request);
  if (probe_id) {
    std::lock_guard lock(session.pings_mu);
    auto it = session.pings.find(*probe_id);
    // Comparing the task, not just the id, protects a replacement: if B took over id "p1" from A,
    // A finds B's task here and must leave it registered.
    if (it != session.pings.end() && it->second == task) session.pings.erase(it);
  }
  limited.Cancel();
  session.network_slots.Release();
  return result;
}

Result<Json> RunPhysicalWorker(const base::Context& ctx, const std::string& broker_path,
                               const IncomingRequest& request) {
  // Both checks come before the request is encoded, so an unlisted method or a rejected executable
  // starts no process.
  if (!IsPhysicalRequest(request.channel, request.method) ||
      !VerifyInstalledExecutable(broker_path).ok()) {
    return Error::User("access_denied", "Служебный модуль не прошёл проверку");
  }
  Result<std::string> frame = EncodeRequestFrame(request);
  if (!frame) return Error::User("invalid_request", "Недопустимый запрос");

  LimitedOutput output;
  ChildSpec spec;
  spec.argv = {broker_path, "--physical-worker"};
  spec.input = std::move(*frame);
  // A refused piece makes RunChild kill the worker, which then counts as a failed run below.
  spec.output = [&output](std::string_view piece) { return output.Write(piece); };
  Result<int> status = RunChild(ctx, spec);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    // A cancelled or replaced probe ends the context too and gets the same answer as one that ran
    // out of time. A worker that already exited with 0 is not affected.
    if (ctx.Done()) {
      return Error::User("timeout", "Время ожидания служебного запроса истекло");
    }
    return Error::User("network_unavailable", "Служебный запрос не выполнен");
  }

  Result<WorkerAnswer> answer = DecodeSingleResponseFrame(output.data());
  // The answer must carry this request's id; a well-formed frame for another id is refused.
  if (!answer || answer->id != request.id) {
    return Error::User("network_unavailable", "Неверный ответ служебного модуля");
  }
  if (answer->has_error) return Error::User(answer->code, answer->message);
  return std::move(answer->result);
}

}  // namespace lumitrove::elevation
