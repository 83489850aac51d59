#pragma once

// The root worker's proxy for the application's and the broker's HTTPS calls to the VPN
// service. Only three endpoints pass its allow-list; everything else is refused before any
// socket is opened.

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "net/http_client.h"
#include "rpc/json.h"

namespace lumitrove::worker {

// The longest service reply passed on.
inline constexpr std::size_t kMaxServiceReply = 2 * 1024 * 1024;

// What the worker answers for a service exchange: the HTTP status, whatever it is, and the body.
struct ServiceReply {
  int status_code = 0;
  std::string body;
};
void WriteJson(rpc::ObjectWriter& o, const ServiceReply& reply);

// One service request: args is the raw JSON of {method, url, bearer, body, readTimeoutMs}; the
// result is the JSON text of {statusCode, body}, whatever the status. Failures are error
// records: invalid_request, network_unavailable, network_timeout, response_too_large.
// new_control_http_client makes the client, given the whole exchange's time-out.
base::Result<std::string> RequestControl(const base::Context& ctx, std::string_view args,
                                         const net::HttpClientFactory& new_control_http_client);

// Whether the error, or one it wraps, reports itself as a time-out.
bool IsTimeoutError(const base::Error& error);

}  // namespace lumitrove::worker
