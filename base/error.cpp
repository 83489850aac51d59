/*
 * Builds error values: the factories set a kind, an errno or a user record beside the text, and
 * Wrap changes the text alone, so the rest survives any number of layers.
 */
#include "base/error.h"

#include <cstring>

namespace lumitrove::base {

Error Error::FromErrno(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  Error e(std::move(text));
  e.errno_ = err;
  return e;
}

Error Error::EndOfStream() { return Error(Kind::kEndOfStream, "end of stream"); }
Error Error::Canceled() { return Error(Kind::kCanceled, "context canceled"); }
Error Error::DeadlineExceeded() { return Error(Kind::kDeadlineExceeded, "deadline exceeded"); }

Error Error::User(std::string code, std::string message) {
  // Copies message, which is moved into the record below.
  Error e(Kind::kUser, message);
  e.code_ = std::move(code);
  e.user_message_ = std::move(message);
  return e;
}

Error Error::Wrap(std::string_view context) const& {
  Error copy = *this;
  return std::move(copy).Wrap(context);
}

// The newest context goes first: "x" wrapped with "a", then "b", reads "b: a: x".
Error Error::Wrap(std::string_view context) && {
  std::string text(context);
  text += ": ";
  text += text_;
  text_ = std::move(text);
  return std::move(*this);
}

}  // namespace lumitrove::base
