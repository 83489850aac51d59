#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "ip/ip_address.h"
#include "net/dialer.h"
#include "net/discovery.h"

namespace lumitrove::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url = {};
  HttpHeaders headers = {};
  std::string body = {};
  // The longest response body accepted; 0 for no limit. A longer body, declared or received,
  // fails the request with an error whose sys_errno() is EFBIG, and no more of it is read.
  std::size_t max_body = 0;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response, in the order received
  std::string body;
};

// One HTTP client; Do may be called from many threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole response. Redirects are not followed: a 3xx response
  // is returned as it came, with its body. A failure after the final response's headers arrived
  // (the body broke off, ended before its declared length or timed out) has sys_errno() EIO.
  virtual base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& request) = 0;
};

// The replaceable step that makes the services' HTTP clients.
using HttpClientFactory =
    std::function<base::Result<std::unique_ptr<HttpClient>>(std::chrono::milliseconds timeout)>;

struct HttpClientOptions {
  // The whole request: connect, TLS, writing, waiting for the headers and reading the body.
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds tls_timeout{10'000};
  std::chrono::seconds idle_timeout{15};  // a kept connection idle longer is not used again
  SocketControl control;                  // runs on every socket before it connects
  // Every host name is resolved here and nowhere else.
  std::function<base::Result<std::vector<ip::IpAddress>>(const base::Context&,
                                                         std::string_view host)>
      resolve;
  std::chrono::seconds keep_alive{30};
  std::string ca_file;  // empty: the system's certificate store
};

// A client that offers HTTP/2 and falls back to HTTP/1.1, uses no proxy whatever the
// environment says, and verifies TLS the standard way.
base::Result<std::unique_ptr<HttpClient>> NewHttpClient(HttpClientOptions options);

// The options of Physical::NewBoundHttpClient: the record's Control on every socket and the
// record's Resolver for every name.
HttpClientOptions PhysicalHttpOptions(const Physical& physical, std::chrono::milliseconds timeout);

// Discovery with the tunnel interface excluded, then the record's NewBoundHttpClient.
base::Result<std::unique_ptr<HttpClient>> NewPhysicalHTTPClient(std::chrono::milliseconds timeout,
                                                                const Discoverer& discover);
base::Result<std::unique_ptr<HttpClient>> NewPhysicalHTTPClient(std::chrono::milliseconds timeout);

}  // namespace lumitrove::net
