/*
 * Finds a profile by scanning in library order with an exact id comparison, so earlier duplicates
 * win.
 */
#include "app/core/gateways/client_runtime_registry.h"

namespace lumitrove::app {

std::optional<AwgClientProfile> ClientRuntimeRegistry::ProfileById(std::string_view id) const {
  for (const AwgClientProfile& profile : library_.profiles) {
    if (profile.id == id) return profile;
  }
  return std::nullopt;
}

}  // namespace lumitrove::app
