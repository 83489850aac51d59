#pragma once

// The application's side of the subscription service: activation of a code and the manifest of
// the subscription's servers, with the service's request, error and retry rules. Every failure
// is an Awg2ApiException whose PublicMessage is the one text the user sees, except a malformed
// record in a successful reply, which fails with that record's FormatError.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/parsing/json.h"
#include "app/core/subscription/awg2_http_transport.h"
#include "app/core/subscription/awg2_manifest.h"
#include "ui/async/future.h"

namespace lumitrove::app {

// The reply object of one service answer with this HTTP status and body, or the
// Awg2ApiException it stands for (a body over the size limit, one that is not JSON, a status
// outside 2xx, a reply without `success` true).
Json ReadAwg2Reply(int status, const std::string& body);

// "https://<service host>/api/awg2/".
std::string Awg2BaseAddress();

struct Awg2ActivationRequest {
  std::string app_version;
  std::string code;
  std::string device_name;
  std::string installation_id;
  // Called before every repeated attempt.
  std::function<void()> retry_notice = [] {};
  // Asked before every attempt and every retry delay; false stops with `request_cancelled`.
  std::function<bool()> should_continue = [] { return true; };
};

struct Awg2RequestOptions {
  std::optional<std::string> bearer = std::nullopt;
  std::optional<Json> body = std::nullopt;
  ui::Duration response_timeout = std::chrono::seconds(20);
};

class Awg2ApiClient {
 public:
  Awg2ApiClient(std::shared_ptr<Awg2HttpTransport> transport, std::string base_address);

  // A code that is not of the service's form fails with `activation_not_found` (404) without a
  // request. Up to three attempts, 1 s and then 2 s apart, while the failure is transient.
  ui::Future<Awg2ActivationResult> Activate(Awg2ActivationRequest request) const;
  ui::Future<Awg2Manifest> Manifest(std::string device_token) const;

  // One service call: the reply object of a successful answer.
  ui::Future<Json> Request(std::string method, std::string path,
                           Awg2RequestOptions options = {}) const;

  void Close();

 private:
  std::shared_ptr<Awg2HttpTransport> transport_;
  std::string base_address_;
};

// The native transport on `messenger`, or the application's own HTTPS client when the
// toolkit's test-mode variable is set.
std::shared_ptr<Awg2HttpTransport> DefaultAwg2HttpTransport(ui::BinaryMessenger& messenger);

}  // namespace lumitrove::app
