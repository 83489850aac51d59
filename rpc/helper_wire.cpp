/*
 * Writes the helper's answers, greeting and refusals as response frames, and converts single
 * frames to and from strings in memory. The in-memory pair builds and parses the 4-byte length
 * itself, so it must keep to the same layout and limits as the descriptor functions in frame.cpp.
 */
#include "rpc/helper_wire.h"

#include "rpc/frame.h"
#include "rpc/helper_protocol.h"

namespace lumitrove::rpc {

using base::Result;
using base::Status;

namespace {

constexpr size_t kFrameHeader = 4;

Response ErrorResponse(uint64_t id, const base::Error& error) {
  return Response{id, RawJson{}, Error{error.code(), error.user_message()}};
}

}  // namespace

Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id, const Result<RawJson>& answer,
                   const base::Error& fallback) {
  // Only an error of kind kUser reaches the peer as it is; for another kind the caller's fallback
  // goes out instead, so the original has to be logged elsewhere if it matters.
  if (!answer) {
    const base::Error& e = answer.error();
    return WriteFrame(fd, ErrorResponse(id, e.Is(base::Error::Kind::kUser) ? e : fallback), ctx);
  }
  return WriteFrame(fd, Response{id, *answer, std::nullopt}, ctx);
}

Status WriteHello(int fd, const base::Context& ctx, uint32_t uid) {
  // A Response carries its result as JSON text, so the greeting is encoded on its own before the
  // frame is.
  Result<std::string> hello = Encode(helper::Hello{.authenticated = true, .uid = uid});
  if (!hello) return hello.error();
  return WriteFrame(fd, Response{0, RawJson{std::move(*hello)}, std::nullopt}, ctx);
}

// Unlike WriteAnswer, this sends the error's own code and user message whatever its kind.
Status WriteRefusal(int fd, const base::Context& ctx, const base::Error& refusal) {
  return WriteFrame(fd, ErrorResponse(0, refusal), ctx);
}

Result<std::string> EncodeRequestFrame(const Request& request) {
  Result<std::string> body = Encode(request);
  if (!body) return body.error();
  if (body->empty() || body->size() > kMaxFrameBody) return base::Error("RPC frame too large");
  std::string frame(kFrameHeader, '\0');
  for (size_t i = 0; i < kFrameHeader; ++i) {
    // Lowest byte first: a body of 300 bytes (0x12c) gets the header 2c 01 00 00.
    frame[i] = static_cast<char>((body->size() >> (8 * i)) & 0xff);
  }
  return frame + *body;
}

Result<Response> DecodeSingleResponseFrame(std::string_view bytes) {
  if (bytes.size() < kFrameHeader) return base::Error("truncated RPC frame");
  uint32_t n = 0;
  for (size_t i = 0; i < kFrameHeader; ++i) {
    // Going through uint8_t matters where char is signed: a byte such as 0x80 would otherwise
    // widen to 0xffffff80 and set the higher bits too.
    n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  }
  if (n == 0 || n > kMaxFrameBody) return base::Error("invalid RPC frame length");
  bytes.remove_prefix(kFrameHeader);
  if (bytes.size() < n) return base::Error("truncated RPC frame");
  // The input must be exactly one frame: with n = 2, six bytes in all.
  if (bytes.size() > n) return base::Error("bytes after the response frame");
  return Decode<Response>(bytes);
}

}  // namespace lumitrove::rpc
