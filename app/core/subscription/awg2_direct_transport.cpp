/*
 * Sends one request of the subscription client through an HTTPS client held by the transport and
 * gathers the reply in memory. Request hands a shared reference to a coroutine, which adds the
 * headers, collects the body piece by piece and translates a time-out. Failures leave as
 * exceptions, while an HTTP error status is an ordinary answer here.
 */
#include "app/core/subscription/awg2_direct_transport.h"

#include "app/core/subscription/awg2_api_exception.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// Takes the client by value so that the coroutine frame owns a share: Close() may drop the
// transport's own pointer while a call is still running.
ui::Future<Awg2HttpResponse> DirectRequest(std::shared_ptr<HttpsClient> client,
                                           Awg2HttpRequest request) {
  // After Close() the transport passes a null client, so a late call fails here before anything is
  // sent.
  if (!client) throw HttpsError("https_failed", "transport closed");
  // With the default response time-out of 20 s, connection and head get 32 s each and the whole
  // call 35 s.
  HttpsRequest https{.method = request.method,
                     .url = request.url,
                     .headers = {{"Accept", "application/json"}},
                     .body = request.body,
                     .connect_timeout = request.response_timeout + 12s,
                     .head_timeout = request.response_timeout + 12s,
                     .total_timeout = request.response_timeout + 15s};
  if (request.body) https.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  if (request.bearer) https.headers.emplace_back("Authorization", "Bearer " + *request.bearer);
  // The body stays in this frame, which outlives the transfer.
  std::string body;
  HttpsHandlers handlers{.on_body = [&body](std::string_view chunk) {
    // Tested before appending, so the buffer never grows past the limit: a total of 2,097,152
    // bytes is kept, one more byte ends the transfer.
    if (body.size() + chunk.size() > kMaxAwg2ResponseBytes) {
      throw Awg2ApiException("response_too_large", 0);
    }
    body.append(chunk);
    return true;
  }};
  HttpsOutcome outcome;
  bool timed_out = false;
  try {
    ui::Future<HttpsOutcome> fetch = client->Fetch(std::move(https), std::move(handlers));
    outcome = co_await std::move(fetch);
  } catch (const HttpsError& e) {
    if (e.code() != "https_timeout") throw;  // the client reports it as `network_unavailable`
    timed_out = true;
  }
  // A time-out raises ui::TimeoutError, which the client reports as `network_timeout`.
  if (timed_out) throw ui::TimeoutError(request.response_timeout + 15s);
  co_return Awg2HttpResponse{outcome.head.status, std::move(body)};
}

}  // namespace

DirectAwg2HttpTransport::DirectAwg2HttpTransport(HttpsSettings settings)
    : client_(NewCurlHttpsClient(std::move(settings))) {}

HttpsSettings DirectAwg2HttpTransport::DefaultSettings() {
  return HttpsSettings{.user_agent = "LumitroveVPN/1.1", .idle_timeout = 15s};
}

ui::Future<Awg2HttpResponse> DirectAwg2HttpTransport::Request(Awg2HttpRequest request) {
  return DirectRequest(client_, std::move(request));
}

}  // namespace lumitrove::app
