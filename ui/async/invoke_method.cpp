/*
 * Turns a method channel's callback into a future. The callback holds a copy of the completer, so
 * the shared state lives until the answer comes, even if the caller drops its Future. Each kind of
 * result ends in a value or in one error type. If the callback is never called, the future stays
 * pending.
 */
#include "ui/async/invoke_method.h"

#include <exception>
#include <utility>

#include "ui/engine/method_call.h"

namespace lumitrove::ui {

PlatformError::PlatformError(std::string code, std::string message, Value details)
    : AppError(std::move(code), std::move(message)), details_(std::move(details)) {}

MissingPluginError::MissingPluginError(const std::string& channel, const std::string& method)
    : AppError("not_implemented", "no handler for " + method + " on " + channel) {}

Future<Value> InvokeMethod(MethodChannel& channel, const std::string& method, Value arguments) {
  Completer<Value> completer;
  // The callback owns copies of both names, since it may run after the caller's references are
  // gone.
  channel.InvokeMethod(
      method, std::move(arguments),
      [completer, channel_name = channel.name(), method](MethodResult result) mutable {
        switch (result.kind()) {
          case MethodResult::Kind::kSuccess:
            completer.Complete(std::move(result).value());
            return;
          case MethodResult::Kind::kError: {
            const MethodError& error = result.error();
            completer.CompleteError(
                std::make_exception_ptr(PlatformError(error.code, error.message, error.details)));
            return;
          }
          case MethodResult::Kind::kNotImplemented:
            completer.CompleteError(
                std::make_exception_ptr(MissingPluginError(channel_name, method)));
            return;
          case MethodResult::Kind::kFailed:
            // Keeps the channel's message but sets a fixed code that callers can test.
            completer.CompleteError(
                std::make_exception_ptr(AppError(kMalformedAnswer, result.error().message)));
            return;
        }
      });
  return completer.future();
}

}  // namespace lumitrove::ui
