#pragma once

// This installation's identity as the broker keeps it, on `lumitrove/device`; the subscription
// client sends it with an activation.

#include <string>

#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

struct DeviceIdentity {
  std::string id;  // at least 16 characters
  std::string name;
  std::string app_version;  // possibly empty

  bool operator==(const DeviceIdentity&) const = default;
};

class DeviceIdentityBridge {
 public:
  explicit DeviceIdentityBridge(ui::BinaryMessenger& messenger) : messenger_(&messenger) {}

  // Every failure, a short id included, is Awg2ApiException "device_identity_unavailable".
  ui::Future<DeviceIdentity> Read() const;

 private:
  ui::BinaryMessenger* messenger_;
};

}  // namespace lumitrove::app
