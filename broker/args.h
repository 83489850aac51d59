#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "rpc/tunnel_status.h"

namespace lumitrove::broker {

// Generic JSON as requests carry it and replies are built; objects keep their key order.
using Json = nlohmann::ordered_json;

// Empty args or exactly "null" give an empty object; otherwise the args must be a JSON object,
// else invalid_request "Недопустимые параметры".
base::Result<Json> argsMap(std::string_view raw);

// The args must be a JSON string (null gives the empty text), else invalid_request
// "Недопустимый текст запроса".
base::Result<std::string> argString(std::string_view raw);

// Any JSON value, or nullopt when `raw` is not JSON. Empty args give null.
std::optional<Json> ArgsValue(std::string_view raw);

// The value as an object; anything else gives an object without keys.
Json statusMap(const Json& value);

// The helper's status reply read as its record, or an error when it is not one.
base::Result<rpc::helper::StatusRecord> DecodeStatus(const Json& value);

}  // namespace lumitrove::broker
