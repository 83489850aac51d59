/*
 * Connects the application's channels to the native bridge. A method call has its arguments turned
 * into JSON, goes to the bridge with its channel's name and is answered later from the bridge's
 * reply. The event channel runs the other way: while the application listens, the bridge's
 * activation sink sends codes into it. The bridge is looked up anew for each call, because it may
 * be gone by then.
 */
#include "desktop/channels.h"

#include <utility>

#include "desktop/channel_values.h"
#include "rpc/wire_names.h"

namespace lumitrove::desktop {

void MethodCallCb(const BridgeAccess& bridge, const std::string& channel,
                  const ui::MethodCall& call, ui::MethodResponder responder) {
  // Arguments are converted before the bridge is looked up, so bad ones get invalid_request even
  // during shutdown.
  std::optional<std::string> args = ChannelValueToJson(&call.arguments);
  if (!args) return responder.Error("invalid_request", "Недопустимые параметры");
  NativeBridge* b = bridge();
  if (b == nullptr) return responder.Error("native_host_closed", kClosingMessage);
  b->Call(channel, call.method, rpc::RawJson{std::move(*args)}, [responder](BridgeReply reply) {
    if (!reply.ok) return responder.Error(std::move(reply.code), std::move(reply.message));
    responder.Success(reply.result);
  });
}

namespace {

// links_listen_cb and links_cancel_cb: the event channel's listen and cancel handlers.
std::optional<ui::MethodError> LinksListenCb(const BridgeAccess& bridge, ui::EventChannel* events) {
  if (NativeBridge* b = bridge()) {
    b->SetActivationSink([events](const std::string& code) { events->Send(ui::Value(code)); });
  }
  // Without a bridge, listening still reports no error; no sink is set.
  return std::nullopt;
}

std::optional<ui::MethodError> LinksCancelCb(const BridgeAccess& bridge) {
  if (NativeBridge* b = bridge()) b->SetActivationSink(nullptr);
  return std::nullopt;
}

}  // namespace

HostChannels RegisterChannels(ui::BinaryMessenger& messenger, BridgeAccess bridge) {
  HostChannels channels;
  for (const char* name : rpc::kHostMethodChannels) {
    auto channel = std::make_unique<ui::MethodChannel>(messenger, name);
    // The handler outlives this loop and function, so it keeps its own copies of the name and the
    // accessor.
    channel->SetMethodCallHandler([bridge, name = std::string(name)](
                                      const ui::MethodCall& call, ui::MethodResponder responder) {
      MethodCallCb(bridge, name, call, std::move(responder));
    });
    channels.method_channels.push_back(std::move(channel));
  }
  channels.event_channel = std::make_unique<ui::EventChannel>(messenger, rpc::kLinkEventsChannel);
  // Moving HostChannels moves only the owning pointer, not the channel, so this address stays
  // valid for the handlers after the return.
  ui::EventChannel* events = channels.event_channel.get();
  events->SetStreamHandlers(
      [bridge, events](const ui::Value&) { return LinksListenCb(bridge, events); },
      [bridge](const ui::Value&) { return LinksCancelCb(bridge); });
  return channels;
}

}  // namespace lumitrove::desktop
