#pragma once

// The application's JSON values keep their keys in insertion order, because the stored and sent
// texts list their keys in a fixed order.

#include <nlohmann/json_fwd.hpp>

namespace lumitrove::app {

using Json = nlohmann::ordered_json;

}  // namespace lumitrove::app
