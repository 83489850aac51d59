#include "app/core/parsing/runtime_config.h"

#include <nlohmann/json.hpp>

namespace lumitrove::app {

Json RuntimeConfig::ToJson() const {
  Json json = Json::object();
  json["settings"] = settings;
  json["addresses"] = addresses;
  json["routes"] = routes;
  json["dnsServers"] = dns_servers;
  json["mtu"] = mtu;
  return json;
}

std::string RuntimeConfig::ToPayload() const {
  return ToJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumitrove::app
