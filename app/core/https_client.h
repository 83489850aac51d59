#pragma once

// The application's own HTTPS client, used only for the update feed and the update packages:
// one GET at a time per call, the response handed to the caller as it arrives. The client runs
// on the application's main loop; it starts no thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/async/clock.h"
#include "ui/async/errors.h"
#include "ui/async/future.h"

namespace lumitrove::app {

struct HttpsRequest {
  std::string url = {};
  ui::Duration connect_timeout{};
  // The final response's status line and headers must have arrived this long after the start.
  ui::Duration head_timeout{};
  // When given, the body must be complete this long after the head.
  std::optional<ui::Duration> body_timeout = std::nullopt;
  // When given, a body that brings no byte for this long fails.
  std::optional<ui::Duration> stall_timeout = std::nullopt;
  bool follow_redirects = false;
};

struct HttpsHead {
  int status = 0;
  // As the final response announced it.
  std::optional<int64_t> content_length = std::nullopt;
};

// Called inside the client as the final response arrives; either may return false to stop the
// transfer, which then completes with `stopped`. Neither may destroy the client.
struct HttpsHandlers {
  std::function<bool(const HttpsHead& head)> on_head = {};
  std::function<bool(std::string_view chunk)> on_body = {};
};

struct HttpsOutcome {
  HttpsHead head = {};
  bool stopped = false;  // a handler stopped the transfer
};

// The way to the server failed: code "https_timeout" for a limit of HttpsRequest, else
// "https_failed". The message is for developers only.
class HttpsError : public ui::AppError {
 public:
  using AppError::AppError;
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;

  // Fails with HttpsError, or with what a handler threw. Destroying the client ends every
  // transfer it still runs; their futures then fail.
  virtual ui::Future<HttpsOutcome> Get(HttpsRequest request, HttpsHandlers handlers) = 0;
};

// Where the real client finds the service: the system's trust store and name resolution unless
// a test points it at its own certificate authority and address.
struct HttpsClientSettings {
  std::string ca_file = {};
  // Entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": connections meant for HOST:PORT go there.
  std::vector<std::string> connect_to = {};
};

using HttpsClientFactory = std::function<std::unique_ptr<HttpsClient>()>;

// libcurl on the GLib default main context; HTTPS only, also after a redirect.
std::unique_ptr<HttpsClient> NewCurlHttpsClient(HttpsClientSettings settings = {});

}  // namespace lumitrove::app
