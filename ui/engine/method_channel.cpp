/*
 * Carries method calls over a binary messenger by turning them into codec bytes under the
 * channel's name and turning answers back into results. An outgoing call wraps the caller's
 * callback in a reply that decodes the envelope; an incoming message is decoded and handed to the
 * handler with a responder holding the reply. An empty optional in place of bytes stands for
 * NotImplemented in both directions.
 */
#include "ui/engine/method_channel.h"

#include <utility>

namespace lumitrove::ui {

void MethodResponder::Success(const Value& result) const { reply_(EncodeSuccessEnvelope(result)); }

void MethodResponder::Error(std::string code, std::string message, Value details) const {
  reply_(EncodeErrorEnvelope({std::move(code), std::move(message), std::move(details)}));
}

void MethodResponder::NotImplemented() const { reply_(std::nullopt); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // Without the check, a channel that set no handler would clear one registered under the same
  // name by another channel.
  if (handler_set_) messenger_.SetHandler(name_, nullptr);
}

void MethodChannel::InvokeMethod(const std::string& method, Value arguments,
                                 MethodResultCallback callback) {
  BinaryReply reply;
  if (callback) {
    // The lambda captures only the callback, not the channel, so the answer may arrive after the
    // channel is destroyed.
    reply = BinaryReply([callback = std::move(callback)](std::optional<Bytes> answer) {
      callback(answer ? DecodeEnvelope(*answer) : MethodResult::NotImplemented());
    });
  }
  messenger_.Send(name_, EncodeMethodCall({method, std::move(arguments)}), std::move(reply));
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  handler_set_ = static_cast<bool>(handler);
  if (!handler) {
    messenger_.SetHandler(name_, nullptr);
    return;
  }
  messenger_.SetHandler(name_, [handler = std::move(handler)](Bytes message, BinaryReply reply) {
    auto call = DecodeMethodCall(message);
    // A message that is no method call was not meant for a method channel: nobody handles it.
    if (!call) return reply(std::nullopt);
    handler(*call, MethodResponder(std::move(reply)));
  });
}

}  // namespace lumitrove::ui
