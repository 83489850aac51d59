#pragma once

#include <exception>
#include <string>

#include "ui/async/clock.h"

namespace lumitrove::ui {

// The base of the application's errors: a stable snake_case code that callers test, and a
// message. Each flow turns codes into its own texts for the user; a message reaches the screen
// only where the flow means it for the user.
class AppError : public std::exception {
 public:
  AppError(std::string code, std::string message);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string code_;
  std::string message_;
};

// An operation did not complete within its limit (ui::Timeout). Code "timeout".
class TimeoutError : public AppError {
 public:
  explicit TimeoutError(Duration limit);

  Duration limit() const { return limit_; }

 private:
  Duration limit_;
};

}  // namespace lumitrove::ui
