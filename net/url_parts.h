#pragma once
// The parts of an absolute URL as libcurl's parser reads them; the service's address rules are
// checked against these, so a URL is judged exactly as the HTTP client will use it.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace lumitrove::net {

class UrlParts {
 public:
  // Nothing when url does not parse as an absolute URL.
  static std::optional<UrlParts> Parse(const std::string& url);

  // The part, or nothing when the URL has none; flags are curl_url_get's (CURLU_DEFAULT_PORT).
  std::optional<std::string> Get(CURLUPart which, unsigned flags = 0) const;

 private:
  using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
  explicit UrlParts(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

}  // namespace lumitrove::net
