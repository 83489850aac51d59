/*
 * Parses a URL once into a libcurl handle that the object owns, then hands out its parts as
 * copies.
 */
#include "net/url_parts.h"

namespace lumitrove::net {

std::optional<UrlParts> UrlParts::Parse(const std::string& url) {
  Handle handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return UrlParts(std::move(handle));
}

std::optional<std::string> UrlParts::Get(CURLUPart which, unsigned flags) const {
  char* value = nullptr;
  if (curl_url_get(handle_.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  // libcurl allocates the text, so it is released with curl_free after copying.
  std::string copy(value);
  curl_free(value);
  return copy;
}

}  // namespace lumitrove::net
