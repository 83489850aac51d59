#include "broker/tunnel_reconnect.h"

#include <chrono>

#include "rpc/wire_names.h"

namespace lumitrove::broker {
namespace {

// A connect covers the helper's handshake and tunnel probe; the helper ends a slower one itself.
constexpr std::chrono::seconds kReconnectLimit{60};
constexpr char kConnectRequestIdKey[] = "requestId";

std::optional<std::string> TextField(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

TunnelReconnect::TunnelReconnect(VpnCaller& vpn, std::function<void()> after)
    : vpn_(vpn), after_(std::move(after)), lifetime_(base::Context::Background().WithCancel()) {
  worker_ = std::thread([this] { Run(); });
}

TunnelReconnect::~TunnelReconnect() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  lifetime_.Cancel();
  wake_.notify_all();
  worker_.join();
}

void TunnelReconnect::Remember(const Json& connect_args) {
  std::lock_guard lock(mu_);
  last_connect_ = connect_args;
  queued_.reset();
  ++overridden_;
}

void TunnelReconnect::Forget() {
  std::lock_guard lock(mu_);
  last_connect_.reset();
  queued_.reset();
  ++overridden_;
}

bool TunnelReconnect::Start(const Json& helper_status, const Json& site_routing) {
  if (TextField(helper_status, rpc::kStatusStageKey) != "connected") return false;
  if (auto probe = helper_status.find(rpc::kStatusIsProbeKey);
      probe != helper_status.end() && probe->is_boolean() && probe->get<bool>()) {
    return false;
  }
  std::optional<std::string> tunnel_request = TextField(helper_status, rpc::kStatusRequestIdKey);
  std::lock_guard lock(mu_);
  // Only the tunnel this broker's application asked for is rebuilt, under that request's id, so
  // the application's disconnect of it still applies.
  if (!last_connect_ || !tunnel_request ||
      TextField(*last_connect_, kConnectRequestIdKey) != tunnel_request) {
    return false;
  }
  Json args = *last_connect_;
  args["siteRouting"] = site_routing;
  queued_ = std::move(args);
  wake_.notify_all();
  return true;
}

void TunnelReconnect::Run() {
  for (;;) {
    Json args;
    std::uint64_t overridden = 0;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || queued_.has_value(); });
      if (stopping_) return;
      args = std::move(*queued_);
      queued_.reset();
      overridden = overridden_;
    }
    // The outcome reaches the application through the status it follows.
    (void)vpn_.Call(lifetime_.WithTimeout(kReconnectLimit), rpc::kVpnChannel, rpc::kConnectMethod,
                    args);
    bool superseded = false;
    {
      std::lock_guard lock(mu_);
      superseded = overridden_ != overridden;
    }
    if (superseded) {
      Json disconnect;
      disconnect[kConnectRequestIdKey] = args[kConnectRequestIdKey];
      (void)vpn_.Call(lifetime_.WithTimeout(kReconnectLimit), rpc::kVpnChannel,
                      rpc::kDisconnectMethod, disconnect);
    }
    if (after_) after_();
  }
}

}  // namespace lumitrove::broker
