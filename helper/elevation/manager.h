#pragma once

// What a session needs from one user's tunnel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "rpc/json.h"

namespace lumitrove::elevation {

class Manager {
 public:
  virtual ~Manager() = default;

  // Ends the tunnel for good: disconnects it and undoes its network configuration before it
  // returns.
  virtual base::Status Close() = 0;
  // The raw JSON arguments of `connect` and `disconnect` (empty when absent); the results
  // are encoded status records.
  virtual base::Result<rpc::RawJson> Connect(const base::Context& ctx,
                                             const rpc::RawJson& args) = 0;
  virtual base::Result<rpc::RawJson> Disconnect(const base::Context& ctx,
                                                const rpc::RawJson& args) = 0;
  // The encoded status record.
  virtual rpc::RawJson Status() = 0;
};

// Creates the manager of a session that opens for uid with its state directory.
using NewManagerFunc =
    std::function<std::unique_ptr<Manager>(const std::string& state_dir, uint32_t uid)>;

}  // namespace lumitrove::elevation
