#pragma once

// A stream of events from one side (the one that sets the stream handlers and sends) to the
// other (the one that listens). The listener starts the stream with a "listen" call and ends it
// with a "cancel" call on the channel; the events travel as messages on the same channel name:
// a success envelope per event, an error envelope per error event, and an empty message at the
// end of the stream.

#include <functional>
#include <optional>
#include <string>

#include "ui/engine/binary_messenger.h"
#include "ui/engine/method_call.h"
#include "ui/engine/value.h"

namespace lumitrove::ui {

// The sending side's handlers: each gets the listener's arguments and refuses with an error, or
// accepts with nullopt.
using StreamListenHandler = std::function<std::optional<MethodError>(const Value& arguments)>;
using StreamCancelHandler = std::function<std::optional<MethodError>(const Value& arguments)>;

// The listening side's callbacks; each may be empty.
struct StreamListener {
  std::function<void(const Value& event)> on_event = {};
  std::function<void(const MethodError& error)> on_error = {};
  std::function<void()> on_done = {};
  // The answer to the listen call itself (an error, or no handler on the other side).
  std::function<void(const MethodResult& result)> on_listen = {};
};

class EventChannel {
 public:
  // The messenger must outlive the channel.
  EventChannel(BinaryMessenger& messenger, std::string name);
  // The sending side removes its handlers; a listening side cancels its stream.
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  const std::string& name() const { return name_; }

  // ---- the sending side ----
  void SetStreamHandlers(StreamListenHandler on_listen, StreamCancelHandler on_cancel);
  // Events are sent whether or not anyone listens; a side that does not listen drops them.
  void Send(const Value& event);
  void SendError(const MethodError& error);
  void SendEndOfStream();

  // ---- the listening side ----
  // Starts listening (cancelling an earlier stream of this channel first).
  void Listen(Value arguments, StreamListener listener);
  // Stops listening: no callback of the listener runs after this.
  void Cancel(Value arguments = {});

 private:
  void SendRaw(Bytes message);

  BinaryMessenger& messenger_;
  std::string name_;
  bool handlers_set_ = false;
  bool listening_ = false;
};

}  // namespace lumitrove::ui
