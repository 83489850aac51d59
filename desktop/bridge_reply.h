#pragma once

// The answer to one channel call inside the host, and the callback that receives it.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace lumitrove::desktop {

// A result, or an error record.
struct BridgeReply {
  bool ok = false;
  nlohmann::json result;
  std::string code;
  std::string message;

  static BridgeReply Success(nlohmann::json result) { return {true, std::move(result), "", ""}; }
  static BridgeReply Failure(std::string code, std::string message) {
    return {false, nullptr, std::move(code), std::move(message)};
  }
};

using ReplyCallback = std::function<void(BridgeReply)>;

}  // namespace lumitrove::desktop
