/*
 * Moves one frame at a time over a descriptor. The reader checks the announced length before it
 * takes any of the body, and the writer checks the size before it sends the header.
 */
#include "rpc/frame.h"

#include <algorithm>

#include "base/stream_io.h"

namespace lumitrove::rpc {

using base::Context;
using base::Result;
using base::Status;

Result<std::string> ReadFrameBody(int fd, const Context& ctx,
                                  std::optional<Context::Clock::duration> body_within) {
  unsigned char header[4];
  auto got = base::ReadFull(fd, header, sizeof header, ctx);
  if (!got) return std::move(got).error();
  if (*got == 0) return base::Error::EndOfStream();
  if (*got < sizeof header) return base::Error("truncated RPC frame header");

  // The bytes 02 01 00 00 give 2 + 256 = 258. Each byte is widened to uint32_t first, so shifting
  // the top one by 24 cannot overflow an int.
  uint32_t length = uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 |
                    uint32_t{header[3]} << 24;
  if (length == 0 || length > kMaxFrameBody) return base::Error("invalid RPC frame length");

  // The body's time starts only now, so waiting for an idle peer's next header does not use it up.
  const Context body_ctx = body_within ? ctx.WithTimeout(*body_within) : ctx;
  // A header alone must not cost the announced length: the buffer grows a piece at a time, as
  // the bytes arrive (the string's own growth keeps the copying linear).
  constexpr size_t kPiece = 64 * 1024;
  std::string body;
  while (body.size() < length) {
    const size_t done = body.size();
    // Asking for no more than what is left keeps the next frame's bytes in the stream.
    const size_t want = std::min<size_t>(kPiece, length - done);
    body.resize(done + want);
    auto n = base::ReadSome(fd, body.data() + done, want, body_ctx);
    if (!n) return std::move(n).error();
    // Cuts off the part that was not filled: if 1,000 of 65,536 bytes came, the next pass
    // continues at 1,000.
    body.resize(done + *n);
    if (*n == 0) return base::Error("truncated RPC frame body");
  }
  return body;
}

Status WriteFrameBody(int fd, std::string_view body, const Context& ctx) {
  if (body.empty() || body.size() > kMaxFrameBody) return base::Error("RPC frame too large");
  uint32_t length = static_cast<uint32_t>(body.size());
  const char header[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                          static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  if (auto status = base::WriteAll(fd, std::string_view(header, sizeof header), ctx); !status) {
    return status;
  }
  return base::WriteAll(fd, body, ctx);
}

}  // namespace lumitrove::rpc
