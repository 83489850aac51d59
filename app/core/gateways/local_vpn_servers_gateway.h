#pragma once

// The location catalogue: one location per profile of the registry's library, in library order,
// each with the fingerprint of its configuration identity. Fingerprints are remembered for the
// life of the process (per profile id, with the identity they were asked for), so an unchanged
// library costs no channel call; a failed request is remembered as absent until the profile's
// configuration changes.

#include <memory>
#include <utility>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/records/location_model.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

class LocalVpnServersGateway {
 public:
  // At most this many fingerprint requests are in flight at once: the broker runs at most 16
  // requests, and a refused one would be remembered as absent.
  static constexpr int kFingerprintRequestsInFlight = 8;

  LocalVpnServersGateway(ui::BinaryMessenger& messenger,
                         std::shared_ptr<const ClientRuntimeRegistry> registry)
      : messenger_(&messenger), registry_(std::move(registry)) {}

  // Never fails on account of a fingerprint.
  ui::Future<std::vector<LocationModel>> FetchLocations() const;

 private:
  ui::BinaryMessenger* messenger_;
  std::shared_ptr<const ClientRuntimeRegistry> registry_;
};

}  // namespace lumitrove::app
