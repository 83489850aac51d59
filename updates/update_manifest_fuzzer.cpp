// The update feed as the root installer and the root worker read it: whatever the server
// answers is refused, or is a manifest every rule holds for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "updates/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::updates;
  constexpr std::string_view kHost = "service.lumitrove.test";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = ParseUpdateManifest(text, kHost);
  if (!manifest) {
    if (manifest.error().code() != "update_manifest_invalid") std::abort();
    return 0;
  }
  const std::string prefix = "https://" + std::string(kHost) + "/downloads/";
  if (manifest->version_code <= kCurrentVersionCode || manifest->size_bytes < 1 ||
      manifest->size_bytes > kMaxUpdatePackageBytes || manifest->sha256.size() != 64 ||
      !manifest->url.starts_with(prefix) ||
      !lumitrove::base::AsciiLower(manifest->url).ends_with(".deb") ||
      manifest->url.find_first_of("?#") != std::string::npos) {
    std::abort();
  }
  // The package name the installer compares with has no path in it.
  if (ExpectedPackageName(*manifest).find('/') != std::string::npos) std::abort();
  return 0;
}
