#pragma once

// What a session needs from one user's tunnel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace lumitrove::elevation {

using Json = nlohmann::json;

class Manager {
 public:
  virtual ~Manager() = default;

  // Ends the tunnel for good: disconnects it and undoes its network configuration before it
  // returns.
  virtual base::Status Close() = 0;
  // The raw JSON arguments of `connect` and `disconnect`; the results are status records.
  virtual base::Result<Json> Connect(const base::Context& ctx, std::string_view args) = 0;
  virtual base::Result<Json> Disconnect(const base::Context& ctx, std::string_view args) = 0;
  // The status record.
  virtual Json Status() = 0;
};

// Creates the manager of a session that opens for uid with its state directory.
using NewManagerFunc =
    std::function<std::unique_ptr<Manager>(const std::string& state_dir, uint32_t uid)>;

}  // namespace lumitrove::elevation
