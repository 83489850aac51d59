/*
 * Builds the HTTPS address of the update manifest from the service host.
 */
#include "app/core/gateways/native_platform.h"

#include "app/core/service_settings.h"

namespace lumitrove::app {

std::string LumitroveUpdateFeedUrl() {
  return "https://" + std::string(kServiceHost) + "/update/linux.json";
}

}  // namespace lumitrove::app
