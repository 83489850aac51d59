#pragma once

// The host's channels on the engine's messenger: ten method channels whose every call goes to
// the bridge, and the event channel that carries activation codes to the application.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/native_bridge.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/event_channel.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::desktop {

// The bridge of the moment; null once it has been shut down.
using BridgeAccess = std::function<NativeBridge*()>;

// The handler of all ten method channels: converts the arguments, hands the call to the bridge
// under the channel's registered name and turns the bridge's reply into the channel's answer.
void MethodCallCb(const BridgeAccess& bridge, const std::string& channel,
                  const ui::MethodCall& call, ui::MethodResponder responder);

struct HostChannels {
  std::vector<std::unique_ptr<ui::MethodChannel>> method_channels;
  std::unique_ptr<ui::EventChannel> event_channel;
};

// Makes the ten method channels and the event channel, in that order. Listening on the event
// channel sets the bridge's activation sink, cancelling clears it.
HostChannels RegisterChannels(ui::BinaryMessenger& messenger, BridgeAccess bridge);

}  // namespace lumitrove::desktop
