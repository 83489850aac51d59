#pragma once

// A failure of the subscription service or of the way to it, with the code that decides what the
// user is told. The service's own texts are never shown; PublicMessage is, and it is also the
// error's message().

#include <string>

#include "ui/async/errors.h"

namespace lumitrove::app {

class Awg2ApiException : public ui::AppError {
 public:
  Awg2ApiException(std::string error, int status_code);

  const std::string& error() const { return code(); }
  int StatusCode() const { return status_code_; }  // the HTTP status, 0 when there was none

  // Worth another attempt: the network failed or timed out, or the service answered 500, 502,
  // 503 or 504.
  bool IsTransient() const;
  // The Russian text the user sees for this failure.
  std::string PublicMessage() const;

  // "Awg2ApiException(code, status)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int status_code_;
  std::string text_;
};

}  // namespace lumitrove::app
