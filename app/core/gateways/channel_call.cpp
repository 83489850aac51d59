/*
 * Makes one method call on a named channel and records its reply or failure in an outcome, so
 * callers branch on a kind instead of catching; RethrowIfFailed turns a stored failure back into
 * an exception.
 */
#include "app/core/gateways/channel_call.h"

#include "ui/async/invoke_method.h"
#include "ui/async/timeout.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::app {

void ChannelOutcome::RethrowIfFailed() const {
  // Rethrowing a null pointer is undefined behaviour, hence the check.
  if (error != nullptr) std::rethrow_exception(error);
}

ui::Future<ChannelOutcome> CallChannel(ui::BinaryMessenger* messenger, std::string channel_name,
                                       std::string method, ui::Value arguments,
                                       std::optional<ui::Duration> limit) {
  ui::MethodChannel channel(*messenger, std::move(channel_name));
  ChannelOutcome outcome;
  try {
    ui::Future<ui::Value> call = ui::InvokeMethod(channel, method, std::move(arguments));
    // The time-out wraps the same call; its error matches neither typed handler and ends in the
    // last one as kOther.
    if (limit) call = ui::Timeout(std::move(call), *limit);
    outcome.value = co_await call;
  } catch (const ui::MissingPluginError&) {
    outcome.failure = ChannelOutcome::Failure::kNoHandler;
    outcome.error = std::current_exception();
  } catch (const ui::PlatformError& e) {
    outcome.failure = ChannelOutcome::Failure::kChannelError;
    outcome.code = e.code();
    outcome.message = e.message();
    outcome.error = std::current_exception();
  } catch (...) {
    outcome.failure = ChannelOutcome::Failure::kOther;
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

}  // namespace lumitrove::app
