/*
 * Carries a subscription request over a platform channel to the native side and turns the reply
 * back into a status and a body. The request becomes a map of named values, the coroutine waits
 * for the channel's outcome, and failures are sorted before the reply is checked for shape and
 * size.
 */
#include "app/core/subscription/awg2_http_transport.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/core/gateways/channel_call.h"
#include "app/core/records/app_errors.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// The codes of the native side that keep their name; any other becomes `network_unavailable`.
constexpr std::array<std::string_view, 6> kPassedCodes = {
    "helper_access_denied", "helper_unavailable", "access_denied",
    "not_authorized",       "response_too_large", "network_timeout"};

// The messenger is a plain pointer that the coroutine does not own, so it must stay valid for the
// call.
ui::Future<Awg2HttpResponse> NativeRequest(ui::BinaryMessenger* messenger,
                                           Awg2HttpRequest request) {
  ui::ValueMap arguments = {{"method", request.method}, {"url", request.url}};
  // An absent bearer or body leaves its key out of the map; no null is sent.
  if (request.bearer) arguments.emplace_back("bearer", *request.bearer);
  if (request.body) arguments.emplace_back("body", *request.body);
  const int64_t timeout_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(request.response_timeout).count();
  arguments.emplace_back("readTimeoutMs", timeout_ms);

  // Waits 15 s longer than the limit given to the native side, 35 s against 20 s by default, which
  // leaves room for its own error to arrive first.
  ui::Future<ChannelOutcome> call =
      CallChannel(messenger, rpc::kServiceHttpChannel, "request", std::move(arguments),
                  request.response_timeout + 15s);
  const ChannelOutcome outcome = co_await call;
  // Must come before RethrowIfFailed, or a channel error would leave without being translated to a
  // code the user texts know.
  if (outcome.failure == ChannelOutcome::Failure::kChannelError) {
    const bool passed =
        std::find(kPassedCodes.begin(), kPassedCodes.end(), outcome.code) != kPassedCodes.end();
    throw Awg2ApiException(passed ? outcome.code : "network_unavailable", 0);
  }
  outcome.RethrowIfFailed();

  const ui::Value* status = outcome.value.Find("statusCode");
  const ui::Value* body = outcome.value.Find("body");
  const int64_t* code = status ? status->AsInt() : nullptr;
  const std::string* text = body ? body->AsString() : nullptr;
  // A missing key and a value of the wrong type both end as null and are refused. The range also
  // keeps out 0, which elsewhere means that there was no HTTP answer.
  if (code == nullptr || *code < 100 || *code > 599 || text == nullptr) {
    // Never shown: the client turns it into `invalid_server_response`.
    throw FormatError("Invalid AWG2 HTTP response");
  }
  if (text->size() > kMaxAwg2ResponseBytes) throw Awg2ApiException("response_too_large", 0);
  co_return Awg2HttpResponse{static_cast<int>(*code), *text};
}

}  // namespace

ui::Future<Awg2HttpResponse> NativeAwg2HttpTransport::Request(Awg2HttpRequest request) {
  return NativeRequest(messenger_, std::move(request));
}

}  // namespace lumitrove::app
