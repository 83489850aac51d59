/*
 * One reporter serves the whole process, kept in a function-local static. A scoped override swaps
 * it on construction and puts the previous one back on destruction, so nested overrides must end
 * in reverse order of creation.
 */
#include "ui/async/error_reporter.h"

#include <cstdio>
#include <utility>

namespace lumitrove::ui {
namespace {

void WriteToStandardError(std::exception_ptr error) {
  try {
    // An exception_ptr shows neither type nor message, so the error is rethrown for the handlers
    // to sort.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumitrove-app: unhandled error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "lumitrove-app: unhandled error of an unknown kind\n");
  }
}

ErrorReporter& InstalledReporter() {
  static ErrorReporter reporter = WriteToStandardError;
  return reporter;
}

}  // namespace

void ReportError(std::exception_ptr error) {
  if (error == nullptr) return;
  // A copy: the reporter may install another one while it runs.
  ErrorReporter reporter = InstalledReporter();
  reporter(std::move(error));
}

ScopedErrorReporter::ScopedErrorReporter(ErrorReporter reporter)
    : previous_(std::exchange(InstalledReporter(), std::move(reporter))) {}

ScopedErrorReporter::~ScopedErrorReporter() { InstalledReporter() = std::move(previous_); }

}  // namespace lumitrove::ui
