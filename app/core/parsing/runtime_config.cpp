/*
 * Builds the configuration as a JSON object, whose key order follows the assignments, and writes
 * it without line breaks.
 */
#include "app/core/parsing/runtime_config.h"

#include <nlohmann/json.hpp>

#include "rpc/wire_names.h"

namespace lumitrove::app {

Json RuntimeConfig::ToJson() const {
  Json json = Json::object();
  json[rpc::kRuntimeSettingsKey] = settings;
  json[rpc::kRuntimeAddressesKey] = addresses;
  json[rpc::kRuntimeRoutesKey] = routes;
  json[rpc::kRuntimeDnsServersKey] = dns_servers;
  json[rpc::kRuntimeMtuKey] = mtu;
  return json;
}

std::string RuntimeConfig::ToPayload() const {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  return ToJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumitrove::app
