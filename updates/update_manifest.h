#pragma once

// The update feed as the broker, the root worker and the root installer read it: one fetch over
// the physical network and one set of rules, so every side checks the same things.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/version.h"
#include "net/http_client.h"

namespace lumitrove::updates {

inline constexpr std::string_view kCurrentVersionName = base::kVersionName;
inline constexpr int64_t kCurrentVersionCode = base::kVersionCode;
inline constexpr int64_t kMaxUpdatePackageBytes = 314'572'800;
inline constexpr std::size_t kMaxUpdateManifestBytes = 65'536;
inline constexpr std::chrono::seconds kUpdateFetchTimeout{20};

struct UpdateManifest {
  int64_t version_code = 0;
  int64_t size_bytes = 0;
  std::string sha256;  // as the feed wrote it: 64 hexadecimal digits in either case
  std::string url;     // the package address (the feed's url, else its apkUrl)
};

// The feed text checked against the rules; every failure is update_manifest_invalid.
// `service_host` is the only host a package address may name.
base::Result<UpdateManifest> ParseUpdateManifest(std::string_view text,
                                                 std::string_view service_host);

// The name the package file must carry, compared in lower case: "lumitrove-<code>.deb".
std::string ExpectedPackageName(const UpdateManifest& manifest);

// The record of a package file that fails a check (update_file_invalid).
base::Error UpdateFileInvalid(std::string message);

// GETs https://<service_host>/update/linux.json with a client from `new_client` (20 s) and
// returns the body unchecked. Errors are the records network_unavailable,
// update_manifest_unavailable and update_manifest_invalid.
base::Result<std::string> FetchUpdateManifest(const base::Context& ctx,
                                              const net::HttpClientFactory& new_client,
                                              std::string_view service_host);

}  // namespace lumitrove::updates
