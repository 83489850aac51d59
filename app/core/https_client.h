#pragma once

// The application's own HTTPS client, on the GLib main loop: for the update checks and, in the
// toolkit's test mode, the subscription service's calls. It follows no redirects (a redirect is
// an answer like any other) and never takes more of a body than the caller allows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/async/clock.h"
#include "ui/async/errors.h"
#include "ui/async/future.h"

typedef struct _SoupSession SoupSession;

namespace lumitrove::app {

struct HttpsClientOptions {
  std::string userAgent;
  ui::Duration idleTimeout = std::chrono::seconds(15);
  // The certificates to trust instead of the system's (a test's own authority).
  std::optional<std::string> caFile = std::nullopt;
  // Connect to this "host:port" whatever the address names (a local server under the
  // service's name); certificates are checked against this host.
  std::optional<std::string> connectTo = std::nullopt;
};

struct HttpsRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::optional<std::string> body = std::nullopt;
  std::string contentType = "application/json; charset=utf-8";
  // The answer's status and headers must arrive within this...
  ui::Duration headersLimit = std::chrono::seconds(30);
  // ...and the whole exchange, body included, within this.
  ui::Duration totalLimit = std::chrono::seconds(60);
  std::size_t maxBodyBytes = 2'097'152;
};

struct HttpsResponse {
  int statusCode = 0;
  std::string body;  // bytes as received
};

// A failed exchange. The message is a short English text for a developer, never for a user.
class HttpsError : public ui::AppError {
 public:
  enum class Kind { kFailed, kTimedOut, kBodyTooLarge };
  HttpsError(Kind kind, std::string message);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HttpsClient {
 public:
  explicit HttpsClient(HttpsClientOptions options);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // A dropped future cancels its exchange.
  ui::Future<HttpsResponse> Fetch(HttpsRequest request);
  // Lets the connections go once their exchanges end; later fetches fail.
  void Close();

 private:
  SoupSession* session_ = nullptr;
};

}  // namespace lumitrove::app
