#pragma once

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::base {

// Waits until fd is readable (or writable), has an error or hang-up pending, or ctx ends.
// Returns ctx.Err() when the context ended first; the caller's next read or write reports
// any error on the descriptor itself.
Status WaitReadable(int fd, const Context& ctx);
Status WaitWritable(int fd, const Context& ctx);

}  // namespace lumitrove::base
