#pragma once

// How the subscription client's HTTPS calls reach the service: through the broker's root worker
// on `lumitrove/awg2-http`, so they leave outside the tunnel, or (in the toolkit's test mode
// only) with the application's own HTTPS client.

#include <memory>
#include <optional>
#include <string>

#include "ui/async/clock.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

// The largest reply body the client takes.
inline constexpr std::size_t kMaxAwg2ResponseBytes = 2'097'152;

struct Awg2HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // the full address
  std::optional<std::string> bearer = std::nullopt;
  std::optional<std::string> body = std::nullopt;  // a JSON text
  ui::Duration response_timeout = std::chrono::seconds(20);
};

struct Awg2HttpResponse {
  int status_code = 0;
  std::string body;

  bool operator==(const Awg2HttpResponse&) const = default;
};

class Awg2HttpTransport {
 public:
  virtual ~Awg2HttpTransport() = default;
  virtual ui::Future<Awg2HttpResponse> Request(Awg2HttpRequest request) = 0;
  virtual void Close() = 0;
};

// Through the root worker. The native side's access and availability codes become
// Awg2ApiException with that code, every other error record `network_unavailable`; a time-out
// (the response time-out plus 15 s) and a missing handler pass unchanged.
class NativeAwg2HttpTransport final : public Awg2HttpTransport {
 public:
  explicit NativeAwg2HttpTransport(ui::BinaryMessenger& messenger) : messenger_(&messenger) {}

  ui::Future<Awg2HttpResponse> Request(Awg2HttpRequest request) override;
  void Close() override {}

 private:
  ui::BinaryMessenger* messenger_;
};

}  // namespace lumitrove::app
