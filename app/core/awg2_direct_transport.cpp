/*
 * Sends one AWG2 request straight through an HTTPS client and turns the outcome into a status and
 * body or an exception. The public request method starts the DirectRequest coroutine with a shared
 * handle on the client, and the coroutine builds the request, awaits the reply and sorts failures
 * by kind.
 */
#include "app/core/awg2_direct_transport.h"

#include "app/core/awg2_api_exception.h"
#include "app/core/unicode_text.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// Taking the client and the request by value keeps both in the coroutine frame across the wait, so
// the client lives on even if the transport is destroyed first.
ui::Future<Awg2HttpResponse> DirectRequest(std::shared_ptr<HttpsClient> client,
                                           Awg2HttpRequest request) {
  // Both limits extend the caller's time-out: with 20 s, headers must arrive within 32 s and the
  // whole exchange within 35 s.
  HttpsRequest https{.method = request.method,
                     .url = request.url,
                     .headers = {{"accept", "application/json"}},
                     .body = request.body,
                     .contentType = "application/json; charset=utf-8",
                     .headersLimit = request.responseTimeout + 12s,
                     .totalLimit = request.responseTimeout + 15s,
                     .maxBodyBytes = kMaxAwg2ResponseBytes};
  if (request.bearer) https.headers.emplace_back("authorization", "Bearer " + *request.bearer);
  HttpsResponse response;
  std::optional<HttpsError> failure;
  try {
    ui::Future<HttpsResponse> fetch = client->Fetch(std::move(https));
    response = co_await fetch;
  } catch (const HttpsError& e) {
    failure = e;
  }
  if (failure && failure->kind() == HttpsError::Kind::kBodyTooLarge) {
    throw Awg2ApiException("response_too_large", 0);
  }
  // A time-out raises ui::TimeoutError, which the client reports as `network_timeout`.
  if (failure && failure->kind() == HttpsError::Kind::kTimedOut) {
    throw ui::TimeoutError(request.responseTimeout + 15s);
  }
  if (failure) throw *failure;
  co_return Awg2HttpResponse{response.statusCode, std::move(response.body)};
}

}  // namespace

DirectAwg2HttpTransport::DirectAwg2HttpTransport(HttpsClientOptions options)
    : client_(std::make_shared<HttpsClient>(std::move(options))) {}

HttpsClientOptions DirectAwg2HttpTransport::DefaultOptions() {
  return HttpsClientOptions{.userAgent = "LumitroveVPN/1.1", .idleTimeout = 15s};
}

ui::Future<Awg2HttpResponse> DirectAwg2HttpTransport::request(Awg2HttpRequest request) {
  return DirectRequest(client_, std::move(request));
}

}  // namespace lumitrove::app
