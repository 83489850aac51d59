/*
 * Builds both ends of an event stream on one channel name. The sending side answers the listen and
 * cancel calls and pushes envelopes; the listening side sets a handler that sorts incoming
 * messages into the listener's callbacks. That handler owns the listener, so removing it ends the
 * callbacks, a pending listen answer included.
 */
#include "ui/engine/event_channel.h"

#include <memory>
#include <utility>

namespace lumitrove::ui {
namespace {

constexpr char kListen[] = "listen";
constexpr char kCancel[] = "cancel";

}  // namespace

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

EventChannel::~EventChannel() {
  if (listening_) Cancel();
  if (handlers_set_) messenger_.SetHandler(name_, nullptr);
}

void EventChannel::SetStreamHandlers(StreamListenHandler on_listen, StreamCancelHandler on_cancel) {
  handlers_set_ = true;
  messenger_.SetHandler(name_, [on_listen = std::move(on_listen), on_cancel = std::move(on_cancel)](
                                   Bytes message, BinaryReply reply) {
    auto call = DecodeMethodCall(message);
    if (!call) return reply(std::nullopt);
    // Stays null for any other method, which is answered as unhandled. A known method whose
    // handler is empty counts as accepted.
    const StreamListenHandler* handler = nullptr;
    if (call->method == kListen) handler = &on_listen;
    if (call->method == kCancel) handler = &on_cancel;
    if (handler == nullptr) return reply(std::nullopt);
    std::optional<MethodError> refused = *handler ? (*handler)(call->arguments) : std::nullopt;
    reply(refused ? EncodeErrorEnvelope(*refused) : EncodeSuccessEnvelope(Value()));
  });
}

void EventChannel::Send(const Value& event) { SendRaw(EncodeSuccessEnvelope(event)); }

void EventChannel::SendError(const MethodError& error) { SendRaw(EncodeErrorEnvelope(error)); }

void EventChannel::SendEndOfStream() { SendRaw({}); }

void EventChannel::SendRaw(Bytes message) {
  messenger_.Send(name_, std::move(message), BinaryReply());
}

void EventChannel::Listen(Value arguments, StreamListener listener) {
  // Has to come before the new handler is set, since Cancel removes whatever handler this name
  // has.
  if (listening_) Cancel();
  listening_ = true;
  auto shared = std::make_shared<StreamListener>(std::move(listener));
  messenger_.SetHandler(name_, [shared](Bytes message, BinaryReply) {
    if (message.empty()) {
      if (shared->on_done) shared->on_done();
      return;
    }
    MethodResult event = DecodeEnvelope(message);
    // An event that ends up as kFailed reaches neither callback.
    if (event.ok()) {
      if (shared->on_event) shared->on_event(event.value());
    } else if (event.kind() == MethodResult::Kind::kError && shared->on_error) {
      shared->on_error(event.error());
    }
  });
  std::weak_ptr<StreamListener> weak = shared;
  messenger_.Send(
      name_, EncodeMethodCall({kListen, std::move(arguments)}),
      BinaryReply([weak](std::optional<Bytes> answer) {
        // The stream's handler holds the listener; once cancelled, nothing is said.
        auto listener = weak.lock();
        if (!listener || !listener->on_listen) return;
        listener->on_listen(answer ? DecodeEnvelope(*answer) : MethodResult::NotImplemented());
      }));
}

void EventChannel::Cancel(Value arguments) {
  if (!listening_) return;
  // The handler goes before the cancel call is sent, so events already queued find nobody. The
  // call is sent even after a refused listen, because a refusal leaves this flag set.
  listening_ = false;
  messenger_.SetHandler(name_, nullptr);
  messenger_.Send(name_, EncodeMethodCall({kCancel, std::move(arguments)}), BinaryReply());
}

}  // namespace lumitrove::ui
