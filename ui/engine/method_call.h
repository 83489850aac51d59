#pragma once

// What one method call on a channel carries, and the outcome its caller receives.

#include <string>
#include <utility>

#include "ui/engine/value.h"

namespace lumitrove::ui {

struct MethodCall {
  std::string method;
  Value arguments;

  friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

// An error answer: a stable code, a message and any further details.
struct MethodError {
  std::string code;
  std::string message;
  Value details;

  friend bool operator==(const MethodError&, const MethodError&) = default;
};

// The outcome of one call as the caller sees it: a value, an error answer, no handler on the
// other side, or a failure of the channel itself (an answer that could not be decoded).
class MethodResult {
 public:
  enum class Kind { kSuccess, kError, kNotImplemented, kFailed };

  static MethodResult Success(Value value) {
    return MethodResult(Kind::kSuccess, std::move(value));
  }
  static MethodResult Error(MethodError error) {
    MethodResult r(Kind::kError, {});
    r.error_ = std::move(error);
    return r;
  }
  static MethodResult NotImplemented() { return MethodResult(Kind::kNotImplemented, {}); }
  // `why` is a short English text for a developer; it is never shown to a user.
  static MethodResult Failed(std::string why) {
    MethodResult r(Kind::kFailed, {});
    r.error_.message = std::move(why);
    return r;
  }

  Kind kind() const { return kind_; }
  bool ok() const { return kind_ == Kind::kSuccess; }
  // For kSuccess.
  const Value& value() const& { return value_; }
  Value&& value() && { return std::move(value_); }
  // For kError; for kFailed its message says what went wrong.
  const MethodError& error() const { return error_; }

 private:
  MethodResult(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
  MethodError error_;
};

}  // namespace lumitrove::ui
