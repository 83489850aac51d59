/*
 * Serialises a RuntimeConfig to single-line JSON; invalid UTF-8 becomes replacement characters,
 * since dump would throw on it under its default error handler.
 */
#include "app/core/runtime_config.h"

#include <nlohmann/json.hpp>

namespace lumitrove::app {

Json RuntimeConfig::toJson() const {
  Json json = Json::object();
  json["settings"] = settings;
  json["addresses"] = addresses;
  json["routes"] = routes;
  json["dnsServers"] = dnsServers;
  json["mtu"] = mtu;
  return json;
}

std::string RuntimeConfig::ToPayload() const {
  return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumitrove::app
