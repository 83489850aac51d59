#include "broker/presence.h"

#include <limits>
#include <optional>
#include <thread>

#include "broker/messages.h"
#include "broker/service_settings.h"
#include "rpc/json.h"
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

std::string TextOrEmpty(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

base::Result<PresenceSettings> ValidSettings(const Json& args, std::string token,
                                             std::string device) {
  if (token.size() < kMinToken || token.size() > kMaxToken ||
      token.find_first_of("\r\n") != std::string::npos || device.size() < kMinDeviceId ||
      device.size() > kMaxDeviceId) {
    return Invalid(messages::kPresenceStateFailed);
  }
  auto profiles = args.find("profiles");
  if (profiles == args.end() || !profiles->is_object() || profiles->size() > kMaxProfiles) {
    return Invalid(messages::kPresenceServersInvalid);
  }
  PresenceSettings settings{std::move(token), std::move(device), {}};
  for (const auto& [local, remote] : profiles->items()) {
    if (local.empty() || local.size() > kMaxProfileId || !remote.is_string()) {
      return Invalid(messages::kPresenceServerInvalid);
    }
    const auto& id = remote.get_ref<const std::string&>();
    if (id.empty() || id.size() > kMaxProfileId) return Invalid(messages::kPresenceServerInvalid);
    settings.profiles[local] = id;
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

// Missing keys keep their defaults; a value of another type makes the reply unreadable.
std::optional<PresenceReply> DecodeReply(const Json& reply) {
  auto body = reply.find("body");
  if (body == reply.end() || !body->is_string()) return std::nullopt;
  Json j = Json::parse(body->get<std::string>(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  PresenceReply r;
  for (auto [key, flag] : {std::pair{"success", &r.success}, {"accepted", &r.accepted}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *flag = it->get<bool>();
  }
  if (auto it = j.find("latest_sequence"); it != j.end()) {
    if (!it->is_number_unsigned()) return std::nullopt;
    r.latest_sequence = it->get<uint64_t>();
  }
  return r;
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

base::Result<Json> Presence::Configure(const base::Context& ctx, std::string_view raw_args) {
  auto args = argsMap(raw_args);
  if (!args) return args.error();
  std::string token = TextOrEmpty(*args, "deviceToken");
  std::string device = TextOrEmpty(*args, "deviceId");
  std::optional<PresenceSettings> settings;
  if (!token.empty() || !device.empty()) {
    auto valid = ValidSettings(*args, std::move(token), std::move(device));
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
  return Json(nullptr);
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
  auto status = DecodeStatus(options_.status(ctx));
  bool connected =
      status && status->stage == rpc::helper::Stage::kConnected && !status->isProbe.value_or(false);
  std::string profile = status ? status->profileId.value_or("") : "";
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

    Json request;
    request["method"] = "POST";
    request["url"] = "https://" + std::string(kServiceHost) + "/api/awg2/presence";
    request["bearer"] = settings.device_token;
    request["body"] = *body;
    request["readTimeoutMs"] = kReadTimeoutMs;
    auto reply = options_.physical_request(ctx, rpc::kServiceHttpChannel,
                                           rpc::kServiceRequestMethod, request);
    if (!reply || !reply->is_object()) return;

    auto code = reply->find("statusCode");
    if (code == reply->end() || !code->is_number_integer()) return;
    int64_t status = code->get<int64_t>();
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

    auto answer = DecodeReply(*reply);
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
