/*
 * Sends one batch to the worker over the channel and turns any failure into an empty result, after
 * first asking the worker to cancel that batch.
 */
#include "app/screens/probing/probe_ping_controller.h"

#include <chrono>

#include "ui/async/invoke_method.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// The worker gives a batch 6 seconds and each host 1.5 more at most.
constexpr auto kProbeLimit = 8s;
constexpr auto kCancelLimit = 300ms;

}  // namespace

ui::Future<std::optional<ui::Value>> NativePingController::ProbeLocations(
    PingBatchRequest request) {
  bool failed = false;
  try {
    ui::Value reply = co_await ui::Timeout(
        ui::InvokeMethod(channel_, "probeLocations", request.ToNative()), kProbeLimit);
    co_return reply;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the handler only notes the failure
    // and the cancel is awaited after it.
    failed = true;
  }
  if (failed) co_await Cancel(request.request_id);
  co_return std::nullopt;
}

ui::Future<void> NativePingController::Cancel(std::string request_id) {
  ui::ValueMap arguments;
  arguments.emplace_back("requestId", std::move(request_id));
  try {
    co_await ui::Timeout(ui::InvokeMethod(channel_, "cancel", std::move(arguments)), kCancelLimit);
  } catch (...) {
  }
}

}  // namespace lumitrove::app
