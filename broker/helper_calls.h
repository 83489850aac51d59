#pragma once

// The dispatcher's calls over the helper client: the arguments go as the JSON text they are and
// the helper's result comes back as the text it sent, unread.

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "broker/dispatch.h"
#include "broker/helper_client.h"

namespace lumitrove::broker {

// The helper's tunnel methods over one kept connection.
class HelperVpn final : public VpnCaller {
 public:
  explicit HelperVpn(ClientOptions options) : client_(std::move(options)) {}
  base::Result<rpc::RawJson> Call(const base::Context& ctx, std::string_view channel,
                                  std::string_view method, const rpc::RawJson& args) override {
    return client_.Call(ctx, channel, method, args);
  }
  base::Result<rpc::RawJson> CallIf(const base::Context& ctx, std::string_view channel,
                                    std::string_view method, const rpc::RawJson& args,
                                    const std::function<bool()>& send_if) override {
    return client_.CallIf(ctx, channel, method, args, send_if);
  }
  void Close() override { client_.Close(); }

 private:
  Client client_;
};

// Each request on a one-request connection of its own, which the helper runs outside the tunnel.
PhysicalRequest HelperPhysicalRequests(ClientOptions options = {});

}  // namespace lumitrove::broker
