/*
 * Turns a JSON request into one HTTPS exchange with the service host, provided it fits an entry of
 * a fixed table. The arguments are decoded, the URL is reduced to its path, and method, path,
 * token, body and time-out are matched together; no client is built until all of that has passed.
 * The exchange then runs under its own deadline, and its outcome becomes either an encoded reply
 * or one of a few user-facing errors.
 */
#include "worker/service_request.h"

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <optional>

#include <re2/re2.h>

#include "base/version.h"
#include "common/service_settings.h"
#include "net/url_parts.h"
#include "rpc/json.h"
#include "rpc/records.h"
#include "worker/messages.h"

namespace lumitrove::worker {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxUrl = 512;
constexpr std::size_t kMaxBody = 16 * 1024;
// The client's own limit lies 15 seconds beyond the exchange's: for 5000 ms it gets 20000 ms, so
// the exchange's deadline is the one that comes first.
constexpr milliseconds kClientSlack{15'000};

// Decoding, URL and table checks share this one answer, so the caller does not learn which rule
// failed.
base::Error Refused() {
  return base::Error::User("invalid_request", messages::kInvalidSubscriptionRequest);
}

// kNone demands an empty bearer; one that is sent is refused, not ignored.
enum class BearerRule { kDeviceToken, kNone };
enum class BodyRule { kAbsent, kRequired };

struct Endpoint {
  std::string_view method;
  std::string_view path;
  BearerRule bearer;
  BodyRule body;
  int64_t min_timeout_ms;
  int64_t max_timeout_ms;
};

// Method and path together are unique here, which Match relies on when it stops at the first hit.
// Both time-out limits are inclusive.
constexpr Endpoint kAllowed[] = {
    {"GET", "/api/awg2/manifest", BearerRule::kDeviceToken, BodyRule::kAbsent, 1000, 90000},
    {"POST", "/api/awg2/activate", BearerRule::kNone, BodyRule::kRequired, 1000, 20000},
    {"POST", "/api/awg2/presence", BearerRule::kDeviceToken, BodyRule::kRequired, 1000, 20000},
};

// Appended piece by piece: g++ 12 at -O3 misreads the temporaries of "^" + text as an
// overlapping copy (-Wrestrict).
std::string DeviceTokenPattern() {
  std::string pattern = "^";
  pattern.append(RE2::QuoteMeta(broker::kDeviceTokenPrefix)).append("[A-Za-z0-9_-]{43}$");
  return pattern;
}

bool IsDeviceToken(std::string_view bearer) {
  // Compiled once, on first use. The prefix is quoted so that it matches literally, and exactly 43
  // characters must follow it.
  static const RE2 kPattern(DeviceTokenPattern());
  return RE2::FullMatch(bearer, kPattern);
}

bool OnlyWhiteSpace(std::string_view text) {
  // True for empty text as well, so an empty body does not satisfy an endpoint that requires one.
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// A character a URL path may hold as it stands, without escaping.
bool PathCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The percent sign is not in the list, so a path with escapes is refused rather than decoded.
  return std::string_view("-._~$&+,/:;=@").find(c) != std::string_view::npos;
}

// The request's fields as the allow-list sees them.
struct ServiceCall {
  std::string method;
  std::string url;
  std::string bearer;
  std::optional<std::string> body;
  int64_t timeout_ms = 0;
};

base::Result<ServiceCall> DecodeCall(std::string_view args) {
  // Keys match exactly; of repeated keys the last one counts.
  auto members = rpc::Decode<std::map<std::string, rpc::RawJson, std::less<>>>(args);
  if (!members) return Refused();
  const auto& fields = *members;
  // Gives no value for a field that is absent or not a string. For method, url and bearer both
  // cases then read as empty text and are judged by the later checks.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    if (rpc::KindOf(found->second.text) != rpc::JsonKind::kString) return std::nullopt;
    std::string value;
    if (!rpc::ReadValue(found->second.text, value)) return std::nullopt;
    return value;
  };
  ServiceCall call;
  call.method = text("method").value_or("");
  call.url = text("url").value_or("");
  call.bearer = text("bearer").value_or("");
  // Presence is tested apart from the value: an absent body stays unset, while one that is null or
  // a number is refused.
  if (fields.contains("body")) {
    call.body = text("body");
    if (!call.body) return Refused();
  }
  auto timeout = fields.find("readTimeoutMs");
  if (timeout == fields.end() || rpc::KindOf(timeout->second.text) != rpc::JsonKind::kNumber) {
    return Refused();
  }
  double value = 0;
  // Read as a double, so 5000 and 5e3 are the same, while 5000.5 differs from its truncation and
  // is refused. Whole numbers up to 1e15 are exact in a double and fit int64_t, which the cast
  // below needs.
  if (!rpc::ReadValue(timeout->second.text, value) || !std::isfinite(value) ||
      std::trunc(value) != value || std::fabs(value) > 1e15) {
    return Refused();
  }
  call.timeout_ms = static_cast<int64_t>(value);
  if (call.url.empty() || call.url.size() > kMaxUrl) return Refused();
  return call;
}

// The path of an absolute https URL on the service host, as written; refuses everything else.
base::Result<std::string> ServicePath(const std::string& url) {
  std::optional<net::UrlParts> parsed = net::UrlParts::Parse(url);
  if (!parsed) return Refused();
  auto part = [&](CURLUPart which) { return parsed->Get(which); };
  // A missing scheme differs from "https" too. The other parts are refused for being there at all,
  // whatever they hold.
  if (part(CURLUPART_SCHEME) != "https" || part(CURLUPART_USER) || part(CURLUPART_PASSWORD) ||
      part(CURLUPART_OPTIONS) || part(CURLUPART_PORT) || part(CURLUPART_QUERY) ||
      part(CURLUPART_FRAGMENT)) {
    return Refused();
  }
  // The parser normalises the host and the path, so both are taken from the text as written:
  // "scheme://authority/path" with the authority exactly the service host.
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return Refused();
  const std::size_t authority = start + 3;
  const std::size_t slash = url.find_first_of("/?#", authority);
  // A URL that ends after the host, or goes straight on to a query or fragment, has no path to
  // match.
  if (slash == std::string::npos || url[slash] != '/') return Refused();
  // Compares the raw text, so a different letter case, a port or a user name makes it unequal.
  if (std::string_view(url).substr(authority, slash - authority) != broker::kServiceHost)
    return Refused();
  std::string path = url.substr(slash);
  for (char c : path) {
    if (!PathCharacter(c)) return Refused();
  }
  return path;
}

// Returns an entry of the static table, or null both for an unknown endpoint and for a known one
// whose rules are not met.
const Endpoint* Match(const ServiceCall& call, std::string_view path) {
  for (const Endpoint& endpoint : kAllowed) {
    if (endpoint.method != call.method || endpoint.path != path) continue;
    const bool bearer_ok = endpoint.bearer == BearerRule::kDeviceToken ? IsDeviceToken(call.bearer)
                                                                       : call.bearer.empty();
    // Presence decides for kAbsent, so even an empty body is refused there. A required body may
    // have up to 16384 bytes and must hold more than white space.
    const bool body_ok =
        endpoint.body == BodyRule::kAbsent
            ? !call.body.has_value()
            : call.body && call.body->size() <= kMaxBody && !OnlyWhiteSpace(*call.body);
    const bool timeout_ok =
        call.timeout_ms >= endpoint.min_timeout_ms && call.timeout_ms <= endpoint.max_timeout_ms;
    return bearer_ok && body_ok && timeout_ok ? &endpoint : nullptr;
  }
  return nullptr;
}

// The order sets the answer: an oversized reply is reported as such even if the deadline has
// passed by then.
base::Error ExchangeFailure(const base::Error& error, const base::Context& exchange) {
  if (error.sys_errno() == EFBIG) {
    return base::Error::User("response_too_large", messages::kResponseTooLarge);
  }
  // Done is also true after a cancellation, so the kind is checked before this is called a
  // time-out.
  if (exchange.Done() && exchange.Err().Is(base::Error::Kind::kDeadlineExceeded)) {
    return base::Error::User("network_timeout", messages::kServerTimeout);
  }
  if (IsTimeoutError(error)) {
    return base::Error::User("network_timeout", messages::kServerTimeout);
  }
  return base::Error::User("network_unavailable", messages::kNoServerConnection);
}

}  // namespace

void WriteJson(rpc::ObjectWriter& o, const ServiceReply& reply) {
  o.Field("statusCode", reply.status_code).Field("body", reply.body);
}

bool IsTimeoutError(const base::Error& error) {
  if (error.Is(base::Error::Kind::kDeadlineExceeded)) return true;
  if (error.sys_errno() == ETIMEDOUT) return true;
  // The HTTP client, the resolver and libcurl describe their own time-outs in their texts,
  // which keep that description however often they are wrapped.
  const std::string& text = error.text();
  return text.find("timed out") != std::string::npos || text.find("time-out") != std::string::npos;
}

base::Result<std::string> RequestControl(const base::Context& ctx, std::string_view args,
                                         const net::HttpClientFactory& new_control_http_client) {
  auto call = DecodeCall(args);
  if (!call) return std::move(call).error();
  auto path = ServicePath(call->url);
  if (!path) return std::move(path).error();
  // The entry itself is not needed; finding one means that the whole call is allowed.
  if (Match(*call, *path) == nullptr) return Refused();

  const milliseconds timeout(call->timeout_ms);
  auto client = new_control_http_client(timeout + kClientSlack);
  if (!client) return base::Error::User("network_unavailable", messages::kNoPhysicalNetwork);

  net::HttpRequest request;
  request.method = call->method;
  // Built from the fixed host and the checked path, not from the caller's URL text.
  request.url = "https://" + std::string(broker::kServiceHost) + *path;
  request.max_body = kMaxServiceReply;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(base::kUserAgent)}};
  // The token pattern admits neither spaces nor line breaks, so the value stays within its header.
  if (!call->bearer.empty())
    request.headers.emplace_back("Authorization", "Bearer " + call->bearer);
  if (call->body) {
    // The client declares the body's byte length itself.
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = *call->body;
  }

  // Derived from ctx, so cancelling the worker's context ends the exchange before its time-out.
  const base::Context exchange = ctx.WithTimeout(timeout);
  auto response = (*client)->Do(exchange, request);
  if (!response) return ExchangeFailure(response.error(), exchange);
  // The status is handed on as it came, without a check here; judging it is left to the caller.
  auto encoded = rpc::Encode(ServiceReply{response->status, std::move(response->body)});
  if (!encoded) return std::move(encoded).error().Wrap("encode service reply");
  return encoded;
}

}  // namespace lumitrove::worker
