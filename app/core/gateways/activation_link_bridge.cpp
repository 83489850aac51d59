/*
 * Receives activation codes from the native side, either by one call for the launch code or as
 * events, and passes both through the same parser, so text that is not a code is dropped.
 */
#include "app/core/gateways/activation_link_bridge.h"

#include "app/core/gateways/channel_call.h"
#include "app/core/gateways/channel_value_readers.h"
#include "app/core/parsing/activation_input.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

std::optional<std::string> CodeOf(const ui::Value& value) {
  if (value.is_null()) return std::nullopt;
  return ParseAwg2ActivationInput(ValueText(value));
}

// Takes the messenger and not the bridge, so a call still waiting does not touch the bridge; the
// messenger must outlive it.
ui::Future<std::optional<std::string>> CallInitialCode(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call =
      CallChannel(messenger, rpc::kLinksChannel, "consumeInitial", {});
  const ChannelOutcome outcome = co_await call;
  // A missing handler, an error record and any other failure all look like no code.
  if (!outcome.ok()) co_return std::nullopt;
  co_return CodeOf(outcome.value);
}

}  // namespace

ActivationLinkBridge::ActivationLinkBridge(ui::BinaryMessenger& messenger)
    : messenger_(&messenger), events_(messenger, rpc::kLinkEventsChannel) {}

void ActivationLinkBridge::Listen(std::function<void(std::string code)> on_code) {
  events_.Listen({}, {.on_event = [on_code = std::move(on_code)](const ui::Value& event) {
                   if (std::optional<std::string> code = CodeOf(event)) on_code(std::move(*code));
                 }});
}

void ActivationLinkBridge::Cancel() { events_.Cancel(); }

ui::Future<std::optional<std::string>> ActivationLinkBridge::InitialCode() const {
  return CallInitialCode(messenger_);
}

}  // namespace lumitrove::app
