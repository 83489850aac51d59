#pragma once

// The session's Manager over one user's tunnel manager: decodes the raw arguments of the
// tunnel methods and encodes the status records.

#include <cstdint>
#include <memory>
#include <string>

#include "helper/elevation/manager.h"
#include "helper/tunnel/manager.h"

namespace lumitrove::elevation {

class ManagerAdapter : public Manager {
 public:
  explicit ManagerAdapter(std::unique_ptr<tunnel::Manager> tunnel) : tunnel_(std::move(tunnel)) {}

  base::Status Close() override;
  // Arguments that are not a ConnectArgs record: `invalid_profile`.
  base::Result<rpc::RawJson> Connect(const base::Context& ctx, const rpc::RawJson& args) override;
  // Arguments absent, null or an object with an optional text `requestId`; anything else is
  // `invalid_request`. The context is not passed on: a disconnect always runs to its end.
  base::Result<rpc::RawJson> Disconnect(const base::Context& ctx,
                                        const rpc::RawJson& args) override;
  rpc::RawJson Status() override;

 private:
  std::unique_ptr<tunnel::Manager> tunnel_;
};

// Creates a tunnel manager with these options for each session that opens.
NewManagerFunc NewTunnelManagers(tunnel::ManagerOptions options);

}  // namespace lumitrove::elevation
