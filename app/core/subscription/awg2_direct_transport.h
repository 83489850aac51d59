#pragma once

// The subscription client's calls with the application's own HTTPS client, used only in the
// toolkit's test mode (the product sends them through the broker's root worker).

#include <memory>

#include "app/core/subscription/awg2_http_transport.h"
#include "app/core/update/https_client.h"

namespace lumitrove::app {

// The toolkit's test-mode variable.
inline constexpr char kUiTestModeVariable[] = "LUMITROVE_UI_TEST";

class DirectAwg2HttpTransport final : public Awg2HttpTransport {
 public:
  // `settings` for tests that reach a local service; the product's client otherwise.
  explicit DirectAwg2HttpTransport(HttpsSettings settings = DefaultSettings());

  // Accepts only JSON; no redirect is followed. A body over 2 MiB is `response_too_large`; the
  // whole call is limited to the response time-out plus 15 s, its connection and answer to the
  // response time-out plus 12 s.
  ui::Future<Awg2HttpResponse> Request(Awg2HttpRequest request) override;
  // Calls under way still end; later ones fail.
  void Close() override { client_.reset(); }

  static HttpsSettings DefaultSettings();

 private:
  std::shared_ptr<HttpsClient> client_;
};

}  // namespace lumitrove::app
