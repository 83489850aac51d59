/*
 * Fetches the update feed and turns its text into a manifest that has passed the checks here.
 * FetchUpdateManifest looks only at the answer's status and length, so its text has to go through
 * ParseUpdateManifest before a field is relied on. Parsing decodes into a FeedRecord, then checks
 * version and size, then digest and address, and the first failure decides which message the user
 * gets. No state is kept between calls.
 */
#include "updates/update_manifest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/text.h"
#include "net/url_parts.h"
#include "rpc/json.h"
#include "updates/messages.h"

namespace lumitrove::updates {

using base::Error;
using base::Result;

namespace {

struct FeedRecord {
  int64_t version_code = 0;
  int64_t size_bytes = 0;
  std::string sha256;
  std::string url;
  std::string package_url;
};

void ReadJson(rpc::ObjectReader& r, FeedRecord& f) {
  // Optional applies to decoding only: an empty digest or address is refused later, with the
  // message about the file rather than the one about the version.
  r.Required("versionCode", f.version_code)
      .Required("sizeBytes", f.size_bytes)
      .Optional("sha256", f.sha256)
      .Optional("url", f.url)
      .Optional("apkUrl", f.package_url);
}

Error VersionUnconfirmed() {
  return Error::User("update_manifest_invalid", messages::kVersionUnconfirmed);
}

Error BadPackageReference() {
  return Error::User("update_manifest_invalid", messages::kManifestFileInvalid);
}

// The cast to unsigned char matters, as isxdigit is undefined for negative char values.
bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool IsPackageAddress(const std::string& url, std::string_view service_host) {
  std::optional<net::UrlParts> parsed = net::UrlParts::Parse(url);
  if (!parsed) return false;
  auto part = [&](CURLUPart which) { return parsed->Get(which); };
  if (part(CURLUPART_SCHEME) != "https" || part(CURLUPART_HOST) != service_host) return false;
  if (part(CURLUPART_PORT) || part(CURLUPART_USER) || part(CURLUPART_PASSWORD) ||
      part(CURLUPART_OPTIONS) || part(CURLUPART_QUERY) || part(CURLUPART_FRAGMENT)) {
    return false;
  }
  // A bare "?" or "#" leaves no query or fragment part behind, yet still changes the address.
  if (url.find_first_of("?#") != std::string::npos) return false;
  // The parser resolves dot segments, so the path must lie under the downloads both as the
  // client fetches it and as written ("/x/../downloads/" is not a path under the downloads).
  const std::string written_prefix = "https://" + std::string(service_host) + "/downloads/";
  // Both prefix tests are needed: "/downloads/../a.deb" matches as written but resolves to
  // "/a.deb" and fails here. Only the suffix ignores case, so ".DEB" passes.
  std::string path = part(CURLUPART_PATH).value_or("");
  return url.starts_with(written_prefix) && path.starts_with("/downloads/") &&
         base::AsciiLower(path).ends_with(".deb");
}

}  // namespace

Error UpdateFileInvalid(std::string message) {
  return Error::User("update_file_invalid", std::move(message));
}

Result<UpdateManifest> ParseUpdateManifest(std::string_view text, std::string_view service_host) {
  // Checked before decoding, so overlong text never reaches the JSON reader.
  if (text.size() > kMaxUpdateManifestBytes) return VersionUnconfirmed();
  auto feed = rpc::Decode<FeedRecord>(text);
  if (!feed) return VersionUnconfirmed();
  // The running version's own code is refused too, so a feed can't cause a reinstall or a
  // downgrade. A size of exactly 314'572'800 bytes still passes; one byte more doesn't.
  if (feed->version_code <= kCurrentVersionCode || feed->size_bytes < 1 ||
      feed->size_bytes > kMaxUpdatePackageBytes) {
    return VersionUnconfirmed();
  }
  // A url that is present but unacceptable fails the check below; apkUrl is used only when url is
  // empty.
  UpdateManifest manifest{.version_code = feed->version_code,
                          .size_bytes = feed->size_bytes,
                          .sha256 = feed->sha256,
                          .url = feed->url.empty() ? feed->package_url : feed->url};
  if (!IsSha256Hex(manifest.sha256) || !IsPackageAddress(manifest.url, service_host)) {
    return BadPackageReference();
  }
  return manifest;
}

std::string ExpectedPackageName(const UpdateManifest& manifest) {
  // Built from the version code alone, not from the address: 63 gives "lumitrove-63.deb".
  return "lumitrove-" + std::to_string(manifest.version_code) + ".deb";
}

Result<std::string> FetchUpdateManifest(const base::Context& ctx,
                                        const net::HttpClientFactory& new_client,
                                        std::string_view service_host) {
  auto client = new_client(kUpdateFetchTimeout);
  // The factory can fail or yield a null client; both count as having no network.
  if (!client || !*client) {
    return Error::User("network_unavailable", messages::kNoNetworkForUpdate);
  }
  net::HttpRequest request{
      .method = "GET",
      .url = "https://" + std::string(service_host) + "/update/linux.json",
      .headers = {{"User-Agent", std::string(base::kUserAgent)}},
      // A longer document is refused as soon as it is seen to be longer, never read to its end.
      .max_body = kMaxUpdateManifestBytes,
  };
  auto invalid = [] {
    return Error::User("update_manifest_invalid", messages::kManifestBadAnswer);
  };
  auto response = (*client)->Do(ctx, request);
  if (!response) {
    // The server answered, but its body was too long or could not be read.
    const int err = response.error().sys_errno();
    if (err == EFBIG || err == EIO) return invalid();
    return Error::User("update_manifest_unavailable", messages::kManifestUnavailable);
  }
  // The length is tested again so that the limit doesn't rest on the client honouring max_body.
  // Any status but 200 is refused, other 2xx codes included.
  if (response->status != 200 || response->body.size() > kMaxUpdateManifestBytes) return invalid();
  return std::move(response->body);
}

}  // namespace lumitrove::updates
