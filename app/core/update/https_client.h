#pragma once

// The application's one HTTPS client, on libcurl and the application's main loop: for the update
// feed and packages, and in the toolkit's test mode for the subscription service's calls. It may
// follow redirects (to HTTPS only) and hands the response to the caller as it arrives, so a
// package of hundreds of megabytes goes to disk piece by piece and a caller can stop a body that
// grows past its limit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/async/clock.h"
#include "ui/async/errors.h"
#include "ui/async/future.h"

namespace lumitrove::app {

struct HttpsRequest {
  std::string method = "GET";
  std::string url = {};
  // Sent as given, after the client's own; a name given here replaces the client's.
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::optional<std::string> body = std::nullopt;
  ui::Duration connect_timeout{};
  // The final response's status line and headers must have arrived this long after the start.
  ui::Duration head_timeout{};
  // When given, the body must be complete this long after the head...
  std::optional<ui::Duration> body_timeout = std::nullopt;
  // ...and the whole exchange this long after the start.
  std::optional<ui::Duration> total_timeout = std::nullopt;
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
  virtual ui::Future<HttpsOutcome> Fetch(HttpsRequest request, HttpsHandlers handlers) = 0;
};

// How the real client introduces itself, and where it finds the service: the system's trust
// store and name resolution unless a test points it at its own certificate authority and address.
struct HttpsSettings {
  // Empty: no User-Agent header.
  std::string user_agent = {};
  // An idle connection kept for reuse is closed after this long.
  ui::Duration idle_timeout = std::chrono::seconds(15);
  std::string ca_file = {};
  // Entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": connections meant for HOST:PORT go there.
  std::vector<std::string> connect_to = {};
};

using HttpsClientFactory = std::function<std::unique_ptr<HttpsClient>()>;

// libcurl on the GLib default main context; HTTPS only, also after a redirect.
std::unique_ptr<HttpsClient> NewCurlHttpsClient(HttpsSettings settings = {});

}  // namespace lumitrove::app
