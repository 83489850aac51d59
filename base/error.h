#pragma once

#include <string>
#include <string_view>

namespace lumitrove::base {

// A failure as a value. Internal failures are short lower-case English texts that gather
// context as they travel up ("connect: open tun: no such device"). A failure meant for the user
// carries a stable snake_case code and a Russian message; wrapping keeps that record intact, so
// a caller several layers up can still recognise it and hand it to the peer.
class Error {
 public:
  enum class Kind {
    kInternal,          // a plain failure described by its text
    kEndOfStream,       // the peer closed cleanly at a message boundary
    kCanceled,          // the operation's Context was cancelled
    kDeadlineExceeded,  // the operation's Context passed its deadline
    kUser,              // a user-facing record {code, message}
  };

  explicit Error(std::string text) : text_(std::move(text)) {}

  // "what: <strerror(err)>", remembering err for callers that test it.
  static Error FromErrno(std::string_view what, int err);
  static Error EndOfStream();
  static Error Canceled();
  static Error DeadlineExceeded();
  // A user-facing record; its text is the message alone.
  static Error User(std::string code, std::string message);

  // The same failure with "context: " in front of its text.
  [[nodiscard]] Error Wrap(std::string_view context) const&;
  [[nodiscard]] Error Wrap(std::string_view context) &&;

  const std::string& text() const { return text_; }
  Kind kind() const { return kind_; }
  bool Is(Kind kind) const { return kind_ == kind; }
  // The errno behind the failure, 0 when there was none.
  int sys_errno() const { return errno_; }
  // For kUser: the record as it was made, untouched by wrapping.
  const std::string& code() const { return code_; }
  const std::string& user_message() const { return user_message_; }

 private:
  Error(Kind kind, std::string text) : text_(std::move(text)), kind_(kind) {}

  std::string text_;
  Kind kind_ = Kind::kInternal;
  int errno_ = 0;
  std::string code_;
  std::string user_message_;
};

}  // namespace lumitrove::base
