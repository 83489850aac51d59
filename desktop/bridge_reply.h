#pragma once

// The answer to one channel call inside the host, and the callback that receives it.

#include <functional>
#include <string>

#include "ui/engine/value.h"

namespace lumitrove::desktop {

// A result, or an error record.
struct BridgeReply {
  bool ok = false;
  ui::Value result;
  std::string code;
  std::string message;

  static BridgeReply Success(ui::Value result) { return {true, std::move(result), "", ""}; }
  static BridgeReply Failure(std::string code, std::string message) {
    return {false, ui::Value(), std::move(code), std::move(message)};
  }
};

using ReplyCallback = std::function<void(BridgeReply)>;

}  // namespace lumitrove::desktop
