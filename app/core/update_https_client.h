#pragma once

// The update flow's own HTTPS client on libcurl, for the update feed and the packages: GETs that
// may follow redirects (to HTTPS only) and hand the response to the caller as it arrives, so a
// package of hundreds of megabytes goes to disk piece by piece. It runs on the application's
// main loop.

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

struct UpdateHttpsRequest {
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

struct UpdateHttpsHead {
  int status = 0;
  // As the final response announced it.
  std::optional<int64_t> content_length = std::nullopt;
};

// Called inside the client as the final response arrives; either may return false to stop the
// transfer, which then completes with `stopped`. Neither may destroy the client.
struct UpdateHttpsHandlers {
  std::function<bool(const UpdateHttpsHead& head)> on_head = {};
  std::function<bool(std::string_view chunk)> on_body = {};
};

struct UpdateHttpsOutcome {
  UpdateHttpsHead head = {};
  bool stopped = false;  // a handler stopped the transfer
};

// The way to the server failed: code "https_timeout" for a limit of UpdateHttpsRequest, else
// "https_failed". The message is for developers only.
class UpdateHttpsError : public ui::AppError {
 public:
  using AppError::AppError;
};

class UpdateHttpsClient {
 public:
  virtual ~UpdateHttpsClient() = default;

  // Fails with UpdateHttpsError, or with what a handler threw. Destroying the client ends every
  // transfer it still runs; their futures then fail.
  virtual ui::Future<UpdateHttpsOutcome> Get(UpdateHttpsRequest request,
                                             UpdateHttpsHandlers handlers) = 0;
};

// Where the real client finds the service: the system's trust store and name resolution unless
// a test points it at its own certificate authority and address.
struct UpdateHttpsSettings {
  std::string ca_file = {};
  // Entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": connections meant for HOST:PORT go there.
  std::vector<std::string> connect_to = {};
};

using UpdateHttpsClientFactory = std::function<std::unique_ptr<UpdateHttpsClient>()>;

// libcurl on the GLib default main context; HTTPS only, also after a redirect.
std::unique_ptr<UpdateHttpsClient> NewCurlUpdateHttpsClient(UpdateHttpsSettings settings = {});

}  // namespace lumitrove::app
