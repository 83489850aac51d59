#pragma once

// Moves encoded messages between the host and the application by channel name. Each side has
// one messenger; a message sent on one side reaches the handler set for that channel on the
// other side and is answered exactly once, with bytes or with "nobody handled it".
//
// Delivery is always queued on the GLib main loop: neither a handler nor a reply ever runs
// inside the Send or the reply call that caused it, so a caller holding a lock or half-way
// through a change of its own state is never re-entered.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/engine/standard_codec.h"

namespace lumitrove::ui {

// The one answer owed for a message. Copies share it: the first call answers, later calls do
// nothing. When the last copy goes away unanswered, "nobody handled it" (nullopt) is answered,
// so a handler that drops a message never leaves its sender waiting.
class BinaryReply {
 public:
  using Fn = std::function<void(std::optional<Bytes>)>;

  // Answers nobody: for a message sent without a reply.
  BinaryReply() = default;
  explicit BinaryReply(Fn fn);

  void operator()(std::optional<Bytes> answer) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using BinaryHandler = std::function<void(Bytes message, BinaryReply reply)>;

// The bytes as the C entry between host and application passes them: never null, even when
// empty, since a null pointer there means "nobody handled it".
const uint8_t* NonNullData(const Bytes& bytes);

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message to the other side's handler of `channel`; `reply` gets its answer.
  virtual void Send(const std::string& channel, Bytes message, BinaryReply reply) = 0;
  // Sets this side's handler of `channel`, replacing any earlier one; an empty handler removes
  // it. Messages still queued for the channel go to whichever handler is set when they arrive.
  virtual void SetHandler(const std::string& channel, BinaryHandler handler) = 0;
};

}  // namespace lumitrove::ui
