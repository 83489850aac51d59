#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "rpc/json.h"

namespace lumitrove::broker {

// The helper's tunnel methods over the kept connection. The arguments and the result are the
// raw JSON texts the helper reads and writes (an empty result: the helper sent none).
class VpnCaller {
 public:
  virtual ~VpnCaller() = default;
  virtual base::Result<rpc::RawJson> Call(const base::Context& ctx, std::string_view channel,
                                          std::string_view method, const rpc::RawJson& args) = 0;
  virtual void Close() = 0;
};

}  // namespace lumitrove::broker
