#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::updates {

struct PackageDigest {
  std::string sha256;  // 64 lowercase hexadecimal digits
  uint64_t bytes = 0;  // how many bytes were hashed
};

// Reads what `fd` yields, in 64 KiB chunks, until its end or `limit` bytes, testing `ctx` before
// every read, and hands each chunk to `take`; a failure of `take` ends the reading with it. The
// bytes read.
base::Result<uint64_t> ReadBounded(
    const base::Context& ctx, int fd, uint64_t limit,
    const std::function<base::Status(std::span<const unsigned char>)>& take);

// Hashes what `fd` yields, in 64 KiB chunks, until its end or `limit` bytes, testing `ctx`
// before every read.
base::Result<PackageDigest> HashBounded(const base::Context& ctx, int fd, uint64_t limit);

}  // namespace lumitrove::updates
