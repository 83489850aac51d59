/*
 * Reads a descriptor in bounded chunks and computes its SHA-256 on the way. ReadBounded owns the
 * loop, the limit and the cancellation, and passes each chunk to a callback; HashBounded supplies
 * one that feeds the digest.
 */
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

// Reaching the limit is not an error, and does not show whether more data follows. A caller that
// expects an exact size passes size + 1 and compares the total, as a longer file then yields size
// + 1.
Result<uint64_t> ReadBounded(
    const base::Context& ctx, int fd, uint64_t limit,
    const std::function<base::Status(std::span<const unsigned char>)>& take) {
  std::vector<unsigned char> buffer(kChunkBytes);
  uint64_t total = 0;
  while (total < limit) {
    if (ctx.Done()) return ctx.Err();
    // For a limit of 100000, a full first read of 65536 leaves 34464 to ask for.
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kChunkBytes, limit - total));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read package", errno);
    if (n == 0) break;
    if (base::Status taken = take(std::span(buffer.data(), static_cast<std::size_t>(n))); !taken) {
      return taken.error();
    }
    total += static_cast<uint64_t>(n);
  }
  return total;
}

Result<PackageDigest> HashBounded(const base::Context& ctx, int fd, uint64_t limit) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Error("sha-256 unavailable");
  }
  Result<uint64_t> hashed = ReadBounded(ctx, fd, limit, [&](std::span<const unsigned char> chunk) {
    EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
    return base::Ok();
  });
  if (!hashed) return hashed.error();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &length);
  return PackageDigest{base::HexEncode(std::span(digest.data(), length)), *hashed};
}

}  // namespace lumitrove::updates
