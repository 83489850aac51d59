#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "broker/args.h"

namespace lumitrove::broker {

// The helper's tunnel methods over the kept connection.
class VpnCaller {
 public:
  virtual ~VpnCaller() = default;
  virtual base::Result<Json> Call(const base::Context& ctx, std::string_view channel,
                                  std::string_view method, const Json& args) = 0;
  virtual void Close() = 0;
};

}  // namespace lumitrove::broker
