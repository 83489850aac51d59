#pragma once

// The frame every link between the system's processes speaks: a 4-byte little-endian body
// length N (1 <= N <= kMaxFrameBody), then N bytes holding one JSON value. Frames follow each
// other with nothing between them, so after a bad length, a truncated frame or a read or write
// that its Context ended midway the link cannot be resynchronised and must be closed. A decode
// failure is different: the frame has been consumed and the next one can be read.
//
// A frame is written as two writes (length, body); a link with several writers holds one lock
// across each whole WriteFrame. The descriptor may be blocking or non-blocking, a socket or a
// pipe; every call wakes when its Context ends. Writing to a pipe whose reader has gone raises
// SIGPIPE unless the program ignores it (sockets are written without it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/stream_io.h"
#include "rpc/json.h"

namespace lumitrove::rpc {

inline constexpr uint32_t kMaxFrameBody = 8 * 1024 * 1024;

// The frame's writes go through base's, which peers that write raw bytes use as well.
using base::WriteAll;

// Reads one frame's body. A stream that ends before the first header byte gives
// base::Error::EndOfStream(); one that ends inside the header or the body gives a truncated-frame
// error; a length of 0 or above kMaxFrameBody gives "invalid RPC frame length" with nothing more
// read. The body's buffer grows with what arrives, never ahead of it to the announced length.
// With body_within, the whole body must arrive within that time of its header (else the
// deadline's error): a peer that announces a body and sends nothing more is given up on.
base::Result<std::string> ReadFrameBody(
    int fd, const base::Context& ctx,
    std::optional<base::Context::Clock::duration> body_within = std::nullopt);

// Writes body as one frame; an empty body or one above kMaxFrameBody fails with
// "RPC frame too large" and nothing is written.
base::Status WriteFrameBody(int fd, std::string_view body, const base::Context& ctx);

// Reads one frame and decodes its body into destination, which changes only on success.
template <typename T>
base::Status ReadFrame(int fd, T& destination, const base::Context& ctx,
                       std::optional<base::Context::Clock::duration> body_within = std::nullopt) {
  auto body = ReadFrameBody(fd, ctx, body_within);
  if (!body) return std::move(body).error();
  auto value = Decode<T>(*body);
  if (!value) return std::move(value).error().Wrap("decode RPC frame");
  destination = std::move(*value);
  return base::Ok();
}

// Encodes value and writes it as one frame; an encoding error is returned with nothing written.
template <typename T>
base::Status WriteFrame(int fd, const T& value, const base::Context& ctx) {
  auto body = Encode(value);
  if (!body) return std::move(body).error().Wrap("encode RPC frame");
  return WriteFrameBody(fd, *body, ctx);
}

}  // namespace lumitrove::rpc
