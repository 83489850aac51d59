#pragma once

// Named method channels on a messenger. Either side may call methods on a channel and either
// side may answer them; every call is answered exactly once.

#include <functional>
#include <string>

#include "ui/engine/binary_messenger.h"
#include "ui/engine/method_call.h"
#include "ui/engine/value.h"

namespace lumitrove::ui {

// The answer owed for one incoming call. Copies share it: the first answer counts, later ones
// are ignored; if every copy goes away unanswered the caller hears NotImplemented.
class MethodResponder {
 public:
  explicit MethodResponder(BinaryReply reply) : reply_(std::move(reply)) {}

  void Success(const Value& result = {}) const;
  void Error(std::string code, std::string message, Value details = {}) const;
  void NotImplemented() const;
  bool answered() const { return reply_.answered(); }

 private:
  BinaryReply reply_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResponder responder)>;
using MethodResultCallback = std::function<void(MethodResult result)>;

class MethodChannel {
 public:
  // The messenger must outlive the channel.
  MethodChannel(BinaryMessenger& messenger, std::string name);
  // Removes the handler this channel set, if any.
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Calls `method` on the other side. `callback` (may be empty) gets the outcome later on the
  // main loop, also after this channel is gone; it guards whatever it refers to itself.
  void InvokeMethod(const std::string& method, Value arguments, MethodResultCallback callback = {});

  // Answers the other side's calls on this channel; an empty handler removes it, and calls
  // then find NotImplemented.
  void SetMethodCallHandler(MethodCallHandler handler);

 private:
  BinaryMessenger& messenger_;
  std::string name_;
  bool handler_set_ = false;
};

}  // namespace lumitrove::ui
