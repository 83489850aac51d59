#include "updates/package_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "base/text.h"

namespace lumitrove::updates {

using base::Error;
using base::Result;

constexpr std::size_t kChunkBytes = 64 * 1024;

Result<PackageDigest> HashBounded(const base::Context& ctx, int fd, uint64_t limit) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Error("sha-256 unavailable");
  }
  std::vector<unsigned char> buffer(kChunkBytes);
  uint64_t total = 0;
  while (total < limit) {
    if (ctx.Done()) return ctx.Err();
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kChunkBytes, limit - total));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read package", errno);
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &length);
  return PackageDigest{base::HexEncode(std::span(digest.data(), length)), total};
}

}  // namespace lumitrove::updates
