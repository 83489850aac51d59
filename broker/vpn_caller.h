#pragma once

#include <functional>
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
  // As Call, but the request is written only when send_if, asked at the moment it would be
  // written (in the order the helper reads requests), says so; otherwise nothing is sent and
  // the result is an error.
  virtual base::Result<rpc::RawJson> CallIf(const base::Context& ctx, std::string_view channel,
                                            std::string_view method, const rpc::RawJson& args,
                                            const std::function<bool()>& send_if) = 0;
  virtual void Close() = 0;
};

}  // namespace lumitrove::broker
