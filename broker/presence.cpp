#include "broker/presence.h"

#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "broker/messages.h"
#include "common/service_settings.h"
#include "rpc/helper_protocol.h"
#include "rpc/json.h"
#include "rpc/tunnel_status.h"
#include "rpc/wire_names.h"

namespace lumitrove::broker {
namespace {

using base::Error;

constexpr size_t kMinToken = 16;
constexpr size_t kMaxToken = 4096;
constexpr size_t kMinDeviceId = 16;
constexpr size_t kMaxDeviceId = 128;
constexpr size_t kMaxProfiles = 4096;
constexpr size_t kMaxProfileId = 256;
constexpr int kReadTimeoutMs = 2000;
constexpr uint64_t kLastSequence = std::numeric_limits<uint64_t>::max();

Error Invalid(std::string message) { return Error::User("presence_invalid", std::move(message)); }

// The configureAwg2Presence arguments, each kept raw so that a mistyped one gets its own
// treatment.
struct ConfigureArgs {
  rpc::RawJson device_token;
  rpc::RawJson device_id;
  rpc::RawJson profiles;
};
void ReadJson(rpc::ObjectReader& r, ConfigureArgs& a) {
  r.Optional("deviceToken", a.device_token)
      .Optional("deviceId", a.device_id)
      .Optional("profiles", a.profiles);
}

base::Result<PresenceSettings> ValidSettings(const rpc::RawJson& profiles, std::string token,
                                             std::string device) {
  if (token.size() < kMinToken || token.size() > kMaxToken ||
      token.find_first_of("\r\n") != std::string::npos || device.size() < kMinDeviceId ||
      device.size() > kMaxDeviceId) {
    return Invalid(messages::kPresenceStateFailed);
  }
  // A key given twice counts once, with its last value.
  std::map<std::string, rpc::RawJson> remotes;
  if (!rpc::ReadValue(profiles.text, remotes) || remotes.size() > kMaxProfiles) {
    return Invalid(messages::kPresenceServersInvalid);
  }
  PresenceSettings settings{std::move(token), std::move(device), {}};
  for (const auto& [local, remote] : remotes) {
    std::string id;
    if (local.empty() || local.size() > kMaxProfileId ||
        rpc::KindOf(remote.text) != rpc::JsonKind::kString || !rpc::ReadValue(remote.text, id) ||
        id.empty() || id.size() > kMaxProfileId) {
      return Invalid(messages::kPresenceServerInvalid);
    }
    settings.profiles[local] = std::move(id);
  }
  return settings;
}

// The report as the service receives it, written by the wire rules of every service record.
struct PresenceReport {
  bool connected = false;
  std::optional<std::string> profile_id;  // null when not connected
  uint64_t sequence = 0;
};

void WriteJson(rpc::ObjectWriter& o, const PresenceReport& r) {
  o.Field("connected", r.connected).Field("profile_id", r.profile_id).Field("sequence", r.sequence);
}

struct PresenceReply {
  bool success = false;
  bool accepted = false;
  uint64_t latest_sequence = 0;
};

void ReadJson(rpc::ObjectReader& r, PresenceReply& p) {
  r.Optional("success", p.success)
      .Optional("accepted", p.accepted)
      .Optional("latest_sequence", p.latest_sequence);
}

// The service's reply inside the worker's body text. Missing keys keep their defaults; a value
// of another type makes the reply unreadable.
std::optional<PresenceReply> DecodeReply(const rpc::RawJson& body) {
  auto reply = rpc::Decode<PresenceReply>(TextOrEmpty(body));
  if (!reply) return std::nullopt;
  return *reply;
}

// The service request that carries a report, as the root worker reads it.
struct ReportRequest {
  std::string url;
  std::string bearer;
  std::string body;
};
void WriteJson(rpc::ObjectWriter& o, const ReportRequest& r) {
  o.Field("method", "POST")
      .Field("url", r.url)
      .Field("bearer", r.bearer)
      .Field("body", r.body)
      .Field("readTimeoutMs", kReadTimeoutMs);
}

// Marks a change that has nothing to write; the store then keeps the file as it is.
base::Status Unchanged() { return Error("presence state unchanged"); }

}  // namespace

Presence::Presence(PresenceOptions options)
    : options_(std::move(options)), lifetime_(options_.lifetime.WithCancel()) {}

Presence::~Presence() {
  lifetime_.Cancel();
  std::unique_lock lock(tasks_mu_);
  tasks_done_.wait(lock, [this] { return running_tasks_ == 0; });
}

base::Result<rpc::RawJson> Presence::Configure(const base::Context& ctx,
                                               std::string_view raw_args) {
  auto args = ArgsMap(raw_args);
  if (!args) return args.error();
  auto read = rpc::Decode<ConfigureArgs>(args->text);
  if (!read) return Invalid(messages::kPresenceStateFailed);
  std::string token = TextOrEmpty(read->device_token);
  std::string device = TextOrEmpty(read->device_id);
  std::optional<PresenceSettings> settings;
  if (!token.empty() || !device.empty()) {
    auto valid = ValidSettings(read->profiles, std::move(token), std::move(device));
    if (!valid) return valid.error();
    settings = std::move(*valid);
  }
  auto stored = options_.store->Change(ctx, [&](UserState& s) {
    s.presence = std::move(settings);
    return base::Ok();
  });
  if (!stored) {
    return Error::User("storage_failed", messages::kStorageFailed);
  }
  StartRefresh();
  return NullReply();
}

bool Presence::Configured(const base::Context& ctx) const {
  bool configured = false;
  return options_.store->Read(ctx, [&](const UserState& s) {
    configured = s.presence.has_value();
  }) && configured;
}

void Presence::StartRefresh() {
  {
    std::lock_guard lock(tasks_mu_);
    ++running_tasks_;
  }
  std::thread([this] {
    Refresh();
    std::lock_guard lock(tasks_mu_);
    if (--running_tasks_ == 0) tasks_done_.notify_all();
  }).detach();
}

void Presence::Refresh() {
  if (lifetime_.Done()) return;
  base::Context ctx = lifetime_.WithTimeout(options_.refresh_deadline);
  if (!Configured(ctx)) return;
  auto status = rpc::Decode<rpc::helper::StatusRecord>(options_.status(ctx).text);
  bool connected = status && status->stage == rpc::helper::Stage::kConnected &&
                   !status->is_probe.value_or(false);
  std::string profile = status ? status->profile_id.value_or("") : "";
  Send(ctx, connected, profile);
}

void Presence::Loop() {
  auto next = base::Context::Clock::now() + options_.interval;
  while (lifetime_.SleepFor(next - base::Context::Clock::now())) {
    Refresh();
    // Like a ticker, ticks missed while a report ran are dropped rather than run late.
    auto now = base::Context::Clock::now();
    do {
      next += options_.interval;
    } while (next <= now);
  }
}

void Presence::ReportOffline() {
  Send(base::Context::Background().WithTimeout(options_.offline_deadline), false, "");
}

void Presence::Send(const base::Context& ctx, bool connected, const std::string& local_profile_id) {
  std::lock_guard report_lock(presence_mu_);
  if (!Configured(ctx)) return;
  for (int send = 1; send <= 2; ++send) {
    PresenceSettings settings;
    uint64_t sequence = 0;
    // The number is used up before the report leaves, so a report lost on the way is never
    // answered for a number that is sent again. A counter at its end stays there: wrapping to
    // zero would make every later report look old to the service.
    auto numbered = options_.store->Change(ctx, [&](UserState& s) {
      if (!s.presence || s.sequence == kLastSequence) return Unchanged();
      settings = *s.presence;
      sequence = ++s.sequence;
      return base::Ok();
    });
    if (!numbered) return;

    PresenceReport report{.connected = false, .profile_id = std::nullopt, .sequence = sequence};
    if (auto mapped = settings.profiles.find(local_profile_id);
        connected && mapped != settings.profiles.end()) {
      report.connected = true;
      report.profile_id = mapped->second;
    }
    auto body = rpc::Encode(report);
    if (!body) return;

    auto request =
        JsonReply(ReportRequest{"https://" + std::string(kServiceHost) + "/api/awg2/presence",
                                settings.device_token, *body});
    if (!request) return;
    auto reply = options_.physical_request(ctx, rpc::kServiceHttpChannel,
                                           rpc::kServiceRequestMethod, *request);
    if (!reply) return;
    auto service = rpc::Decode<rpc::helper::ServiceReply>(reply->text);
    if (!service || !service->status_code) return;
    int64_t status = *service->status_code;
    if (status == 401 || status == 403) {
      // Settings the application replaced while this report was out are not the ones refused.
      (void)options_.store->Change(ctx, [&](UserState& s) {
        if (!s.presence || s.presence->device_token != settings.device_token) return Unchanged();
        s.presence.reset();
        return base::Ok();
      });
      return;
    }
    if (status < 200 || status > 299) return;

    auto answer = DecodeReply(service->body);
    if (!answer) return;
    // A latest number with no room above it would wrap the counter; such a reply is not
    // accepted and gets no resend.
    if (answer->latest_sequence == kLastSequence) return;
    (void)options_.store->Change(ctx, [&](UserState& s) {
      if (s.sequence >= answer->latest_sequence) return Unchanged();
      s.sequence = answer->latest_sequence;
      return base::Ok();
    });
    if ((answer->success && answer->accepted) || answer->latest_sequence < sequence) return;
  }
}

}  // namespace lumitrove::broker
