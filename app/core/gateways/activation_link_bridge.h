#pragma once

// Activation codes that reach the application from outside: the link or code the desktop host
// was launched with, and the ones a later launch hands over, as events on
// `lumitrove/links/events`. Only recognised codes are delivered.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/event_channel.h"

namespace lumitrove::app {

class ActivationLinkBridge {
 public:
  explicit ActivationLinkBridge(ui::BinaryMessenger& messenger);

  // Starts delivering the codes of later launches; replaces an earlier listener. Nothing is
  // delivered once the bridge is gone or `cancel` was called.
  void Listen(std::function<void(std::string code)> on_code);
  void Cancel();

  // The launch code, once (`consumeInitial` on `lumitrove/links`); nothing on any failure.
  ui::Future<std::optional<std::string>> InitialCode() const;

 private:
  ui::BinaryMessenger* messenger_;
  ui::EventChannel events_;
};

}  // namespace lumitrove::app
