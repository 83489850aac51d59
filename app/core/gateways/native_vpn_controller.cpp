/*
 * Turns each controller operation into one call on the VPN channel and its outcome into a typed
 * result. The public methods only prepare arguments and start free coroutines, which get the
 * messenger pointer and their own copies of the data, so none of them refers back to the
 * controller. An outcome carries its failure as a value: each coroutine first picks out the
 * failures it translates, then either rethrows the rest or falls back to a neutral value. Reading
 * the physical network may take up to three calls, as the combined request can fall back to two
 * single ones.
 */
#include "app/core/gateways/native_vpn_controller.h"

#include <re2/re2.h>

#include "app/core/gateways/channel_call.h"
#include "app/core/gateways/channel_value_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/public_vpn_error.h"
#include "app/core/records/request_id.h"
#include "rpc/wire_names.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using Failure = ChannelOutcome::Failure;
using namespace std::chrono_literals;

constexpr char kConnectFallback[] =
    "Не удалось подключиться. Проверьте интернет и попробуйте еще раз.";
constexpr char kDisconnectFallback[] = "Не удалось отключить защищенный маршрут";

// An empty limit asks for no time-out on the call. Status, connect, disconnect and the two single
// network calls use it that way.
ui::Future<ChannelOutcome> Call(ui::BinaryMessenger* messenger, const char* method,
                                ui::Value arguments = {},
                                std::optional<ui::Duration> limit = std::nullopt) {
  return CallChannel(messenger, rpc::kVpnChannel, method, std::move(arguments), limit);
}

ui::Future<VpnConnectionSnapshot> CallStatus(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kStatusMethod);
  const ChannelOutcome outcome = co_await call;
  // Has to come before the rethrow, which would otherwise hand a missing handler to the caller as
  // an error.
  if (outcome.failure == Failure::kNoHandler) co_return VpnConnectionSnapshot::Disconnected();
  outcome.RethrowIfFailed();
  co_return VpnConnectionSnapshot::FromNative(outcome.value);
}

// The profile is taken by value because it is used again after the wait, when the reply is read; a
// reference could be dangling by then.
ui::Future<VpnConnectionSnapshot> CallConnect(ui::BinaryMessenger* messenger,
                                              std::optional<AwgClientProfile> profile) {
  if (!profile) co_return VpnConnectionSnapshot::ProfileMissing();
  // Kept in a local as well as in the arguments, since the arguments are moved into the call and
  // the reply is later read against the same id.
  const std::string request_id = NewRequestId();
  ui::ValueMap arguments = {{rpc::kConnectProfileIdKey, profile->id},
                            {rpc::kConnectProfileNameKey, profile->name},
                            {rpc::kConnectProtocolKey, profile->protocol},
                            {rpc::kConnectRuntimeConfigKey, profile->settings_payload},
                            {rpc::kConnectIsProbeKey, false},
                            {rpc::kConnectRequestIdKey, request_id}};
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kConnectMethod, std::move(arguments));
  const ChannelOutcome outcome = co_await call;
  if (outcome.failure == Failure::kNoHandler) co_return VpnConnectionSnapshot::NoTunnelModule();
  if (outcome.failure == Failure::kChannelError) {
    co_return VpnConnectionSnapshot::Failed(
        PublicVpnErrorMessage(outcome.message, kConnectFallback));
  }
  outcome.RethrowIfFailed();
  // The request's ids go in with the reply, so a map holding just a stage and a detail still
  // yields a snapshot naming this profile and request.
  co_return VpnConnectionSnapshot::FromNative(outcome.value, {.direct_reply = true,
                                                              .requested_is_probe = false,
                                                              .requested_profile_id = profile->id,
                                                              .requested_request_id = request_id});
}

ui::Future<VpnConnectionSnapshot> CallDisconnect(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kDisconnectMethod);
  const ChannelOutcome outcome = co_await call;
  if (outcome.failure == Failure::kNoHandler) co_return VpnConnectionSnapshot::Disconnected();
  if (outcome.failure == Failure::kChannelError) {
    co_return VpnConnectionSnapshot::Failed(
        PublicVpnErrorMessage(outcome.message, kDisconnectFallback));
  }
  outcome.RethrowIfFailed();
  co_return VpnConnectionSnapshot::FromNative(outcome.value);
}

ui::Future<void> CallOrThrow(ui::BinaryMessenger* messenger, const char* method,
                             ui::Value arguments) {
  ui::Future<ChannelOutcome> call = Call(messenger, method, std::move(arguments));
  const ChannelOutcome outcome = co_await call;
  outcome.RethrowIfFailed();
}

ui::Future<std::optional<std::string>> Fingerprint(ui::BinaryMessenger* messenger,
                                                   std::string text) {
  // Compiled once, on first use. FullMatch below needs the entire reply to fit, so 63 or 65 digits
  // are refused, as is a 'g' among 64 characters.
  static const RE2 kFingerprint("[a-fA-F0-9]{64}");
  ui::Future<ChannelOutcome> call =
      Call(messenger, rpc::kConfigFingerprintMethod, std::move(text), 2s);
  const ChannelOutcome outcome = co_await call;
  const std::string* reply = outcome.ok() ? outcome.value.AsString() : nullptr;
  if (reply == nullptr || !RE2::FullMatch(*reply, kFingerprint)) co_return std::nullopt;
  // Replies may use either case; one spelling lets fingerprints be compared as plain strings.
  co_return ToLower(*reply);
}

ui::Future<std::string> CallReadPingCache(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kReadPingCacheMethod, {}, 3s);
  const ChannelOutcome outcome = co_await call;
  const std::string* text = outcome.ok() ? outcome.value.AsString() : nullptr;
  co_return text ? *text : std::string();
}

ui::Future<void> CallWritePingCache(ui::BinaryMessenger* messenger, std::string text) {
  ui::Future<ChannelOutcome> call =
      Call(messenger, rpc::kWritePingCacheMethod, std::move(text), 3s);
  // The outcome is dropped on purpose: failures arrive inside it as values, so not looking at it
  // is what swallows them.
  co_await call;
}

ui::Future<std::string> CallNetworkIdentity(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kNetworkIdentityMethod);
  const ChannelOutcome outcome = co_await call;
  // Null is sorted out before ValueText turns the value into text, so an absent identity becomes
  // the empty string.
  if (!outcome.ok() || outcome.value.is_null()) co_return std::string();
  std::string identity = ValueText(outcome.value);
  co_return identity == "unknown" ? std::string() : identity;
}

ui::Future<NetworkTransportKind> CallNetworkTransport(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kNetworkTransportMethod);
  const ChannelOutcome outcome = co_await call;
  if (outcome.failure == Failure::kNoHandler) co_return NetworkTransportKind::kUnknown;
  outcome.RethrowIfFailed();
  co_return NetworkTransportFromWire(outcome.value.is_null() ? "" : ValueText(outcome.value));
}

// The two single calls, for a native side that does not answer the combined one.
ui::Future<PhysicalNetworkContext> ContextFromSingleCalls(ui::BinaryMessenger* messenger) {
  // The calls run one after the other, each with its own 2 s, so this can take nearly 4 s on top
  // of the combined call.
  PhysicalNetworkContext context;
  try {
    // NetworkIdentity sets no limit of its own, hence the wrapper. A channel error there already
    // becomes an empty identity and does not stop the transport call; running out of time does
    // throw.
    ui::Future<std::string> identity = ui::Timeout(CallNetworkIdentity(messenger), 2s);
    context.identity = co_await identity;
    ui::Future<NetworkTransportKind> transport = ui::Timeout(CallNetworkTransport(messenger), 2s);
    context.transport = co_await transport;
  } catch (...) {
    // Drops an identity that was already read when the transport then fails, so the caller never
    // gets half of a failed reading.
    context = {};
  }
  co_return context;
}

ui::Future<PhysicalNetworkContext> NetworkContext(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = Call(messenger, rpc::kPhysicalNetworkContextMethod, {}, 3s);
  const ChannelOutcome outcome = co_await call;
  // A map is final even if a member is unusable: identity 5 is not a string and becomes empty,
  // while the transport beside it still counts.
  if (outcome.ok() && outcome.value.AsMap() != nullptr) {
    const ui::Value* identity = outcome.value.Find("identity");
    const std::string* text = identity ? identity->AsString() : nullptr;
    co_return PhysicalNetworkContext{
        text ? *text : std::string(),
        NetworkTransportFromWire(MemberText(outcome.value, "transport").value_or(""))};
  }
  // A successful reply that is not a map, such as null, is treated like a missing handler. Other
  // failures, the 3 s time-out among them, skip the single calls and so add no further waiting.
  if (outcome.ok() || outcome.failure == Failure::kNoHandler) {
    ui::Future<PhysicalNetworkContext> fallback = ContextFromSingleCalls(messenger);
    co_return co_await fallback;
  }
  co_return PhysicalNetworkContext{};
}

// Maps local profile ids to remote ones, for example "awg2-s1" to "s1". Profiles from other
// sources and subscription profiles without a remote id are left out. Without a session the token
// and device id are null and the map is empty, whatever the library holds.
ui::Value PresenceSettings(const ClientLibrary& library) {
  ui::ValueMap profiles;
  if (library.awg2_session) {
    for (const AwgClientProfile& profile : library.profiles) {
      if (profile.source == AwgProfileSource::kSubscription && profile.remote_profile_id) {
        profiles.emplace_back(profile.id, *profile.remote_profile_id);
      }
    }
  }
  const auto& session = library.awg2_session;
  return ui::ValueMap{
      {"deviceToken", session ? ui::Value(session->device_token) : ui::Value()},
      {"deviceId", session ? ui::Value(session->device_id) : ui::Value()},
      {"profiles", std::move(profiles)},
  };
}

}  // namespace

ui::Future<VpnConnectionSnapshot> NativeVpnController::Status() const {
  return CallStatus(messenger_);
}

ui::Future<VpnConnectionSnapshot> NativeVpnController::Connect(
    const LocationModel& location) const {
  // The lookup happens during this call, not when the coroutine resumes, so a later change of the
  // library does not alter a connect already under way.
  return CallConnect(messenger_, registry_->ProfileById(location.profile_id));
}

ui::Future<VpnConnectionSnapshot> NativeVpnController::Disconnect() const {
  return CallDisconnect(messenger_);
}

ui::Future<void> NativeVpnController::DisconnectProfiles(std::vector<std::string> ids) const {
  if (ids.empty()) return ui::MakeReadyFuture();
  ui::ValueList list(ids.begin(), ids.end());
  return CallOrThrow(messenger_, rpc::kDisconnectProfilesMethod, std::move(list));
}

ui::Future<void> NativeVpnController::ConfigureAwg2Presence(const ClientLibrary& library) const {
  // The settings are built before the coroutine starts, so the caller's library need not outlive
  // this call.
  return CallOrThrow(messenger_, rpc::kConfigurePresenceMethod, PresenceSettings(library));
}

ui::Future<std::optional<std::string>> NativeVpnController::ConfigFingerprint(
    std::string text) const {
  return Fingerprint(messenger_, std::move(text));
}

ui::Future<std::string> NativeVpnController::ReadPingCache() const {
  return CallReadPingCache(messenger_);
}

ui::Future<void> NativeVpnController::WritePingCache(std::string text) const {
  return CallWritePingCache(messenger_, std::move(text));
}

ui::Future<PhysicalNetworkContext> NativeVpnController::ReadPhysicalNetworkContext() const {
  return NetworkContext(messenger_);
}

ui::Future<std::string> NativeVpnController::NetworkIdentity() const {
  return CallNetworkIdentity(messenger_);
}

ui::Future<NetworkTransportKind> NativeVpnController::NetworkTransport() const {
  return CallNetworkTransport(messenger_);
}

// The app:: prefix is needed: the bare name would find this member again and recurse without end.
std::string NativeVpnController::NewRequestId() { return app::NewRequestId(); }

}  // namespace lumitrove::app
