/*
 * Calls the subscription service over an exchangeable transport and reduces each answer to a JSON
 * object or an error code with a status. ServiceRequest is the common path: it resolves the
 * address, sends with a timeout, translates failures and lets ReadAwg2Reply judge the answer.
 * Activation adds the code check and the retry loop on top, the manifest only its token and a
 * shorter timeout. Status 0 in an error stands for a failure that is not tied to an HTTP error
 * status.
 */
#include "app/core/subscription/awg2_api_client.h"

#include <glib.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/core/gateways/glib_memory.h"
#include "app/core/gateways/native_platform.h"
#include "app/core/parsing/activation_input.h"
#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "app/core/service_settings.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/core/subscription/awg2_direct_transport.h"
#include "ui/async/sleep.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// `path` resolved against `base`, when the result is an HTTPS address on the service host.
std::optional<std::string> ServiceAddress(const std::string& base, const std::string& path) {
  // An absolute `path` replaces the base altogether, which is why scheme and host are checked on
  // the resolved address and not on `base`.
  std::unique_ptr<char, GFreeDeleter> resolved(
      g_uri_resolve_relative(base.c_str(), path.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!resolved) return std::nullopt;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(resolved.get(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme == nullptr || std::string_view(scheme) != "https" || host == nullptr ||
      std::string_view(host) != kServiceHost) {
    return std::nullopt;
  }
  return std::string(resolved.get());
}

// What a failure on the way to the service means for the user.
Awg2ApiException Translated(std::exception_ptr failure) {
  // Rethrowing is the way to sort an exception_ptr by type. An Awg2ApiException keeps its own
  // code; whatever matches no named type counts as a network failure.
  try {
    std::rethrow_exception(failure);
  } catch (const Awg2ApiException& e) {
    return e;
  } catch (const FormatError&) {
    return Awg2ApiException("invalid_server_response", 0);
  } catch (const ui::TimeoutError&) {
    return Awg2ApiException("network_timeout", 0);
  } catch (...) {
    return Awg2ApiException("network_unavailable", 0);
  }
}

std::string ErrorCode(const Json& reply) {
  std::optional<std::string> error = OptionalText(Member(reply, "error"));
  // A missing or blank `error` gives the general code, while a number such as 17 is used as the
  // text "17".
  return error && !IsBlank(*error) ? *error : "request_failed";
}

// Arguments are taken by value because they must live in the coroutine frame across the
// suspension. The frame's own shared_ptr keeps the transport alive even if the client is destroyed
// meanwhile.
ui::Future<Json> ServiceRequest(std::shared_ptr<Awg2HttpTransport> transport, std::string base,
                                std::string method, std::string path, Awg2RequestOptions options) {
  const std::optional<std::string> url = ServiceAddress(base, path);
  if (!url) throw Awg2ApiException("invalid_api_endpoint", 0);
  Awg2HttpRequest request{
      .method = std::move(method),
      .url = *url,
      .bearer = std::move(options.bearer),
      .body = options.body ? std::optional<std::string>(
                                 options.body->dump(-1, ' ', false, Json::error_handler_t::replace))
                           : std::nullopt,
      .response_timeout = options.response_timeout,
  };
  Awg2HttpResponse response;
  std::exception_ptr failure;
  try {
    ui::Future<Awg2HttpResponse> call =
        ui::Timeout(transport->Request(std::move(request)), options.response_timeout + 15s);
    response = co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw Translated(failure);

  co_return ReadAwg2Reply(response.status_code, response.body);
}

Json ActivationBody(const Awg2ActivationRequest& request) {
  Json body = Json::object();
  body["code"] = request.code;
  body["installation_id"] = request.installation_id;
  body["device_name"] = CutCodePoints(Trim(request.device_name), 120);
  body["app_version"] = CutCodePoints(Trim(request.app_version), 64);
  body["platform"] = LumitrovePlatformId();
  return body;
}

ui::Future<Awg2ActivationResult> CallActivate(std::shared_ptr<Awg2HttpTransport> transport,
                                              std::string base, Awg2ActivationRequest request) {
  // Checked before the loop, so a malformed code is neither sent nor retried.
  if (!IsAwg2ActivationCode(request.code)) throw Awg2ApiException("activation_not_found", 404);
  const Json body = ActivationBody(request);
  for (int attempt = 1;; ++attempt) {
    if (!request.should_continue()) throw Awg2ApiException("request_cancelled", 0);
    // Carries the failure out of the try block, because the retry delay below cannot be awaited
    // inside a catch handler.
    std::optional<Awg2ApiException> failure;
    Json reply;
    try {
      ui::Future<Json> call =
          ServiceRequest(transport, base, "POST", "activate", Awg2RequestOptions{.body = body});
      reply = co_await call;
    } catch (const Awg2ApiException& e) {
      failure = e;
    }
    if (!failure) co_return Awg2ActivationResult::FromJson(reply);
    // A permanent failure ends the loop at once, a transient one at the third attempt. With
    // immediate failures the attempts start at 0 s, 1 s and 3 s.
    if (attempt == 3 || !failure->IsTransient()) throw *failure;
    // Asked again after the failure so that a cancelled activation shows no retry notice and waits
    // for no delay. Cancelling during the delay is caught at the top of the loop.
    if (!request.should_continue()) throw Awg2ApiException("request_cancelled", 0);
    request.retry_notice();
    ui::Future<void> delay = ui::Sleep(attempt == 1 ? 1s : 2s);
    co_await delay;
  }
}

ui::Future<Awg2Manifest> CallManifest(std::shared_ptr<Awg2HttpTransport> transport,
                                      std::string base, std::string token) {
  ui::Future<Json> call =
      ServiceRequest(transport, base, "GET", "manifest",
                     Awg2RequestOptions{.bearer = std::move(token), .response_timeout = 10s});
  // Decoding follows outside ServiceRequest, so a FormatError from a malformed record reaches the
  // caller untranslated.
  const Json reply = co_await call;
  co_return Awg2Manifest::FromJson(reply);
}

}  // namespace

Json ReadAwg2Reply(int status, const std::string& body) {
  // Comes before parsing, so an oversized body is never decoded, and its HTTP status is not
  // reported.
  if (body.size() > kMaxAwg2ResponseBytes) throw Awg2ApiException("response_too_large", 0);
  // A blank body, or JSON that is no object, leaves this empty object, and the checks below
  // decide: status 302 with no body gives `request_failed` 302, status 200 with "[]" gives
  // `request_failed` 0.
  Json reply = Json::object();
  if (!IsBlank(body)) {
    // Text that is not UTF-8 fails to decode as well.
    Json decoded = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (decoded.is_discarded()) {
      // An HTML page sent with 502 keeps its 502; broken JSON with 200 reports 0, as that status
      // would not describe a failure.
      throw Awg2ApiException("invalid_server_response", status >= 400 ? status : 0);
    }
    if (decoded.is_object()) reply = std::move(decoded);
  }
  if (status < 200 || status > 299) throw Awg2ApiException(ErrorCode(reply), status);
  const Json& success = Member(reply, "success");
  // Only the boolean true passes; the text "true" is a refusal.
  if (!success.is_boolean() || !success.get<bool>()) throw Awg2ApiException(ErrorCode(reply), 0);
  return reply;
}

// The final slash matters: without it, resolving "activate" would replace the last segment,
// "awg2", instead of extending the path.
std::string Awg2BaseAddress() { return "https://" + std::string(kServiceHost) + "/api/awg2/"; }

Awg2ApiClient::Awg2ApiClient(std::shared_ptr<Awg2HttpTransport> transport, std::string base_address)
    : transport_(std::move(transport)), base_address_(std::move(base_address)) {}

ui::Future<Awg2ActivationResult> Awg2ApiClient::Activate(Awg2ActivationRequest request) const {
  return CallActivate(transport_, base_address_, std::move(request));
}

ui::Future<Awg2Manifest> Awg2ApiClient::Manifest(std::string device_token) const {
  return CallManifest(transport_, base_address_, std::move(device_token));
}

ui::Future<Json> Awg2ApiClient::Request(std::string method, std::string path,
                                        Awg2RequestOptions options) const {
  return ServiceRequest(transport_, base_address_, std::move(method), std::move(path),
                        std::move(options));
}

void Awg2ApiClient::Close() { transport_->Close(); }

std::shared_ptr<Awg2HttpTransport> DefaultAwg2HttpTransport(ui::BinaryMessenger& messenger) {
  // Only the presence of the variable counts, whatever its value. Without a native host the direct
  // client is used as well.
  if (HasLumitroveNativeHost() && std::getenv(kUiTestModeVariable) == nullptr) {
    return std::make_shared<NativeAwg2HttpTransport>(messenger);
  }
  return std::make_shared<DirectAwg2HttpTransport>();
}

}  // namespace lumitrove::app
