/*
 * Answers a JSON request to measure the latency of a list of profiles, or to cancel such a batch.
 * Ping picks the operation by method name. A probe is checked first, against its limits and
 * against the network the caller believes it is on, and is then registered under its request id.
 * Profiles are grouped by host, a few threads each take the next host, and every result is copied
 * back to the profiles that named it. The registry, guarded by its mutex, is what a cancel shares
 * with a running batch.
 */
#include "worker/latency_probe.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "net/resolver.h"
#include "rpc/helper_protocol.h"
#include "rpc/json.h"
#include "worker/messages.h"

namespace lumitrove::worker {
namespace {

constexpr std::size_t kMaxRequestId = 128;
constexpr std::size_t kMaxProfiles = 64;
constexpr std::size_t kMaxHost = 253;
constexpr int kWorkers = 4;

using Members = std::map<std::string, rpc::RawJson, std::less<>>;

// The members of an object argument, keys matched exactly (the last of repeated keys counts);
// empty arguments and null count as an empty object.
base::Result<Members> ArgsMap(std::string_view args) {
  Members members;
  if (args.empty() || args == "null") return members;
  const base::Error refused = base::Error::User("invalid_request", messages::kInvalidArgs);
  auto decoded = rpc::Decode<Members>(args);
  if (!decoded) return refused;
  return std::move(*decoded);
}

// The member as text; empty when it is missing or not a JSON string.
std::optional<std::string> StringMember(const Members& members, std::string_view key) {
  auto found = members.find(key);
  // The kind is checked first, so a number or null is treated like a missing member.
  if (found == members.end() || rpc::KindOf(found->second.text) != rpc::JsonKind::kString) {
    return std::nullopt;
  }
  std::string value;
  if (!rpc::ReadValue(found->second.text, value)) return std::nullopt;
  return value;
}

// The defaults are the answer for a profile that is not probed: one that is no object, or whose
// host is empty or longer than kMaxHost, comes out as unknown with invalid_host.
struct Entry {
  bool object = false;  // the profile entry was a JSON object
  std::string profile_id;
  std::string fingerprint;
  bool reachable = false;
  std::string reason = "invalid_host";
  int64_t latency_ms = 0;
  int64_t measured_at = 0;
};

// The positions index both the profiles and the entries, which have the same length.
struct HostJob {
  std::string host;
  std::vector<std::size_t> positions;
};

// An entry has either a reason or a latency, not both. A profile that was no object still gets its
// place in the list, with only status and reason.
void WriteEntry(rpc::JsonWriter& w, const Entry& e) {
  w.BeginObject();
  if (e.object) {
    w.Key("profileId");
    w.String(e.profile_id);
    w.Key("configFingerprint");
    w.String(e.fingerprint);
  }
  w.Key("status");
  w.String(e.reachable ? "reachable" : "unknown");
  if (!e.reachable) {
    w.Key("reason");
    w.String(e.reason);
  } else {
    w.Key("latencyMs");
    w.Int(e.latency_ms);
  }
  if (e.object) {
    w.Key("measuredAtMillis");
    w.Int(e.measured_at);
  }
  w.EndObject();
}

// Probes one host; the result's keys go to every entry that names it.
Entry ProbeHost(const base::Context& batch, const std::string& host, const net::Physical& physical,
                const ProbeSteps& steps) {
  Entry result;
  // Stands for every early way out below: the batch has ended, the name did not resolve, or it has
  // no IPv4 address.
  result.reason = "timeout";
  result.measured_at = steps.now_millis();
  // Once the batch is over, hosts still waiting in the queue pass through here quickly, without a
  // lookup.
  if (batch.Done()) return result;
  // One time limit covers both the lookup and the echo, so a slow lookup leaves less time for the
  // reply.
  const base::Context ctx = batch.WithTimeout(steps.host_timeout);
  auto addresses = physical.Resolver().LookupHost(ctx, host);
  if (!addresses || ctx.Done()) return result;
  for (const ip::IpAddress& address : *addresses) {
    if (!address.Unmap().is_v4()) continue;
    EchoOutcome echo = EchoIPv4(ctx, physical, address.Unmap(), steps.listen_icmp);
    if (echo.kind == EchoOutcome::Kind::kReply) {
      result.reachable = true;
      result.latency_ms = echo.latency_ms;
    } else if (echo.kind == EchoOutcome::Kind::kUnavailable) {
      result.reason = "ping_unavailable";
    }
    // Only the first IPv4 address is tried, whatever its outcome.
    break;
  }
  return result;
}

// All checks come before the batch is registered, so a refused request sends no echo and does not
// cancel a running batch with the same id.
base::Result<std::string> ProbeLocations(const base::Context& ctx, std::string_view args,
                                         ProbeRegistry& registry, const ProbeSteps& steps) {
  auto members = ArgsMap(args);
  if (!members) return std::move(members).error();
  auto request_id = StringMember(*members, "requestId");
  if (!request_id || request_id->empty() || request_id->size() > kMaxRequestId) {
    return base::Error::User("invalid_request", messages::kInvalidProbe);
  }
  const base::Error too_many = base::Error::User("invalid_request", messages::kTooManyServers);
  auto profiles_raw = members->find("profiles");
  if (profiles_raw == members->end()) return too_many;
  std::vector<rpc::RawJson> profiles;
  // 64 profiles pass and 65 do not; a missing or unreadable list gets the same error.
  if (!rpc::ReadValue(profiles_raw->second.text, profiles) || profiles.size() > kMaxProfiles) {
    return too_many;
  }

  auto physical = steps.discover_physical(net::kTunnelInterface);
  if (!physical) return base::Error::User("network_unavailable", messages::kNoPhysicalNetwork);
  // The caller ties the results to a network, so nothing is measured when the current one differs
  // in identity or transport.
  if (StringMember(*members, "networkIdentity").value_or("") != physical->identity ||
      StringMember(*members, "networkTransport").value_or("") != physical->transport) {
    return base::Error::User("network_changed", messages::kNetworkChanged);
  }

  const base::Context batch = ctx.WithTimeout(steps.batch_timeout);
  // Has to be a named variable: it keeps the batch registered until the function returns, while a
  // temporary would remove it at once.
  ProbeRegistry::Registration registration(registry, *request_id, batch);

  // Sized once, before the threads start, because they write into its elements by index.
  std::vector<Entry> entries(profiles.size());
  std::vector<HostJob> jobs;
  std::map<std::string, std::size_t, std::less<>> job_of_host;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    Members fields;
    if (!rpc::ReadValue(profiles[i].text, fields)) continue;
    Entry& entry = entries[i];
    entry.object = true;
    entry.profile_id = StringMember(fields, "profileId").value_or("");
    entry.fingerprint = StringMember(fields, "configFingerprint").value_or("");
    entry.measured_at = steps.now_millis();
    std::string host = StringMember(fields, "host").value_or("");
    if (host.empty() || host.size() > kMaxHost) continue;
    // jobs.size() is the index the new job is about to get; for a known host the stored index is
    // kept. Hosts a, b, a give job a with positions 0 and 2 and job b with position 1. Hosts are
    // compared as text.
    auto [job, fresh] = job_of_host.try_emplace(host, jobs.size());
    if (fresh) jobs.push_back({host, {}});
    jobs[job->second].positions.push_back(i);
  }

  // Each thread takes an index and advances the counter in one atomic step, so no host is probed
  // twice. A thread stops at the first index past the end.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      const Entry result = ProbeHost(batch, jobs[j].host, *physical, steps);
      // A position belongs to exactly one job, so two threads do not write the same entry and no
      // lock is needed.
      for (std::size_t position : jobs[j].positions) {
        Entry& entry = entries[position];
        entry.reachable = result.reachable;
        entry.reason = result.reason;
        entry.latency_ms = result.latency_ms;
        entry.measured_at = result.measured_at;
      }
    }
  };
  {
    // The jthread destructors join at the end of this block, so all entries are complete before
    // the reply is written.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(work);
  }

  rpc::JsonWriter w;
  w.BeginObject();
  w.Key("requestId");
  w.String(*request_id);
  w.Key("networkIdentity");
  w.String(physical->identity);
  w.Key("networkTransport");
  w.String(physical->transport);
  w.Key("method");
  w.String("icmp");
  w.Key("results");
  w.BeginList();
  // Written in the order of the request, whatever order the hosts finished in.
  for (const Entry& entry : entries) WriteEntry(w, entry);
  w.EndList();
  w.EndObject();
  return std::move(w).Finish();
}

// Empty arguments and null name no batch.
base::Result<std::string> CancelProbe(std::string_view args, ProbeRegistry& registry) {
  rpc::helper::ProbeRef probe;
  if (!args.empty() && rpc::KindOf(args) != rpc::JsonKind::kNull) {
    auto decoded = rpc::Decode<rpc::helper::ProbeRef>(args);
    if (!decoded) return base::Error::User("invalid_request", messages::kInvalidArgs);
    probe = std::move(*decoded);
  }
  return rpc::Encode(rpc::helper::CancelReply{registry.Cancel(probe.request_id)});
}

}  // namespace

// The serial tells apart batches that use the same id. The older context is cancelled before it is
// overwritten, since afterwards the registry could no longer reach it.
ProbeRegistry::Registration::Registration(ProbeRegistry& registry, std::string id,
                                          base::Context ctx)
    : registry_(registry), id_(std::move(id)) {
  std::lock_guard lock(registry_.ping_mu_);
  serial_ = ++registry_.next_serial_;
  auto [entry, fresh] = registry_.ping_tasks_.try_emplace(id_);
  if (!fresh) entry->second.ctx.Cancel();
  entry->second = {std::move(ctx), serial_};
}

// If batch 1 was replaced by batch 2 under the same id, the stored serial is 2, so the end of
// batch 1 leaves the entry alone. After a cancel there may be no entry at all.
ProbeRegistry::Registration::~Registration() {
  std::lock_guard lock(registry_.ping_mu_);
  auto entry = registry_.ping_tasks_.find(id_);
  if (entry != registry_.ping_tasks_.end() && entry->second.serial == serial_) {
    registry_.ping_tasks_.erase(entry);
  }
}

// The entry is removed at once, so a second cancel of the same id returns false.
bool ProbeRegistry::Cancel(const std::string& id) {
  std::lock_guard lock(ping_mu_);
  auto entry = ping_tasks_.find(id);
  if (entry == ping_tasks_.end()) return false;
  entry->second.ctx.Cancel();
  ping_tasks_.erase(entry);
  return true;
}

// Only the steps are filled in here; the timeouts keep the defaults of the struct.
ProbeSteps SystemProbeSteps() {
  ProbeSteps steps;
  steps.discover_physical = [](std::string_view excluded) { return net::Discover(excluded); };
  steps.listen_icmp = ListenIcmp;
  steps.now_millis = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return steps;
}

base::Result<std::string> Ping(const base::Context& ctx, std::string_view method,
                               std::string_view args, ProbeRegistry& registry,
                               const ProbeSteps& steps) {
  if (method == rpc::kProbeLocationsMethod) {
    return ProbeLocations(ctx, args, registry, steps);
  }
  if (method == rpc::kCancelMethod) return CancelProbe(args, registry);
  return base::Error::User("unsupported", messages::kUnsupported);
}

}  // namespace lumitrove::worker
