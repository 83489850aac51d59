#pragma once

// The application's own failures that are not service errors: a record or text that does not
// have the expected form, and an operation refused in the current state. Their messages are
// Russian texts meant for the user.

#include <exception>
#include <string>

namespace lumitrove::app {

class FormatError : public std::exception {
 public:
  explicit FormatError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class StateError : public std::exception {
 public:
  explicit StateError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace lumitrove::app
