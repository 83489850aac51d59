#pragma once

#include <string>

#include "ui/async/errors.h"
#include "ui/async/future.h"
#include "ui/engine/method_channel.h"
#include "ui/engine/value.h"

namespace lumitrove::ui {

// The other side answered the call with an error record: its code, message and details.
class PlatformError : public AppError {
 public:
  PlatformError(std::string code, std::string message, Value details);

  const Value& details() const { return details_; }

 private:
  Value details_;
};

// Nobody on the other side handles the method (the channel has no handler, or its handler let
// the call go unanswered). Code "not_implemented".
class MissingPluginError : public AppError {
 public:
  MissingPluginError(const std::string& channel, const std::string& method);
};

// Code of the AppError for an answer the channel could not decode.
inline constexpr char kMalformedAnswer[] = "malformed_answer";

// Calls `method` on `channel` and completes with the answer's value, or fails with
// PlatformError, MissingPluginError or an AppError with the code kMalformedAnswer. It has no
// time limit of its own: callers that wait on it put a Timeout around it. The channel may go
// before the answer comes.
Future<Value> InvokeMethod(MethodChannel& channel, const std::string& method, Value arguments);

}  // namespace lumitrove::ui
