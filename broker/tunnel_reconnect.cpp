#include "broker/tunnel_reconnect.h"

#include <chrono>
#include <string>

#include "rpc/tunnel_status.h"
#include "rpc/wire_names.h"

namespace lumitrove::broker {
namespace {

// A connect covers the helper's handshake and tunnel probe; the helper ends a slower one itself.
constexpr std::chrono::seconds kReconnectLimit{60};

// The request id of connect arguments.
struct TunnelRequest {
  std::optional<std::string> request_id;
};
void ReadJson(rpc::ObjectReader& r, TunnelRequest& t) { r.Optional("requestId", t.request_id); }

std::optional<std::string> RequestIdOf(const rpc::RawJson& connect_args) {
  auto request = rpc::Decode<TunnelRequest>(connect_args.text);
  return request ? request->request_id : std::nullopt;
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

void TunnelReconnect::Remember(const rpc::RawJson& connect_args) {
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

bool TunnelReconnect::Start(const rpc::RawJson& helper_status, const WithSites& with_sites) {
  auto status = rpc::Decode<rpc::helper::StatusRecord>(helper_status.text);
  if (!status || status->stage != rpc::helper::Stage::kConnected ||
      status->is_probe.value_or(false) || !status->request_id) {
    return false;
  }
  std::lock_guard lock(mu_);
  // Only the tunnel this broker's application asked for is rebuilt, under that request's id, so
  // the application's disconnect of it still applies.
  if (!last_connect_ || RequestIdOf(*last_connect_) != status->request_id) return false;
  auto args = with_sites(*last_connect_);
  if (!args) return false;
  queued_ = std::move(*args);
  wake_.notify_all();
  return true;
}

void TunnelReconnect::Run() {
  for (;;) {
    rpc::RawJson args;
    std::uint64_t overridden = 0;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || queued_.has_value(); });
      if (stopping_) return;
      args = std::move(*queued_);
      queued_.reset();
      overridden = overridden_;
    }
    // Decided where the helper's order is decided: an application request written before this
    // one leaves it unsent, and one written after it comes after it in the helper too.
    auto still_latest = [this, overridden] {
      std::lock_guard lock(mu_);
      return overridden_ == overridden;
    };
    // The outcome reaches the application through the status it follows.
    (void)vpn_.CallIf(lifetime_.WithTimeout(kReconnectLimit), rpc::kVpnChannel, rpc::kConnectMethod,
                      args, still_latest);
    if (after_) after_();
  }
}

}  // namespace lumitrove::broker
