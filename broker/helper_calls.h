#pragma once

// The dispatcher's JSON values over the helper client, which carries them as JSON text.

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
  base::Result<Json> Call(const base::Context& ctx, std::string_view channel,
                          std::string_view method, const Json& args) override;
  void Close() override { client_.Close(); }

 private:
  Client client_;
};

// Each request on a one-request connection of its own, which the helper runs outside the tunnel.
PhysicalRequest HelperPhysicalRequests(ClientOptions options = {});

}  // namespace lumitrove::broker
