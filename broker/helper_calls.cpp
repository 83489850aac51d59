/*
 * Wraps HelperPhysicalRequest in a callable that owns the client options and gives each request
 * its own copy of them.
 */
#include "broker/helper_calls.h"

namespace lumitrove::broker {

PhysicalRequest HelperPhysicalRequests(ClientOptions options) {
  return [options = std::move(options)](const base::Context& ctx, const std::string& channel,
                                        const std::string& method, const rpc::RawJson& args) {
    return HelperPhysicalRequest(ctx, channel, method, args, options);
  };
}

}  // namespace lumitrove::broker
