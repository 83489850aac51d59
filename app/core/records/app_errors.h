#pragma once

// The application's own failures that are not service errors: a record or text that does not
// have the expected form, and an operation refused in the current state. Their messages are
// Russian texts meant for the user.

#include <string>

#include "ui/async/errors.h"

namespace lumitrove::app {

class FormatError : public ui::AppError {
 public:
  explicit FormatError(std::string message) : AppError("format_error", std::move(message)) {}
};

class StateError : public ui::AppError {
 public:
  explicit StateError(std::string message) : AppError("state_error", std::move(message)) {}
};

}  // namespace lumitrove::app
