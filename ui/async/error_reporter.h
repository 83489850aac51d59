#pragma once

#include <exception>
#include <functional>

namespace lumitrove::ui {

// Receives an error that escaped work nobody awaits: a spawned operation, a timer's callback.
using ErrorReporter = std::function<void(std::exception_ptr error)>;

// Hands `error` to the installed reporter. The default one writes one line to standard error:
// an escaped error is a fault in the application, and it must not pass unseen.
void ReportError(std::exception_ptr error);

// Installs `reporter` for the lifetime of this object (the root, tests).
class ScopedErrorReporter {
 public:
  explicit ScopedErrorReporter(ErrorReporter reporter);
  ~ScopedErrorReporter();
  ScopedErrorReporter(const ScopedErrorReporter&) = delete;
  ScopedErrorReporter& operator=(const ScopedErrorReporter&) = delete;

 private:
  ErrorReporter previous_;
};

}  // namespace lumitrove::ui
