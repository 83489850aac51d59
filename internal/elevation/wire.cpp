/*
 * Answers and greetings are wrapped in an rpc::Response and written to a descriptor with
 * rpc::WriteFrame under the caller's context. The encode and decode functions work on a frame held
 * in memory instead: a four-byte length, lowest byte first, then the body. Both hold the body to 1
 * to rpc::kMaxFrameBody bytes.
 */
#include "internal/elevation/wire.h"

#include "rpc/frame.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;
using rpc::RawJson;

namespace {

constexpr size_t kFrameHeader = 4;

struct Hello {
  uint32_t uid = 0;
};
void WriteJson(rpc::ObjectWriter& o, const Hello& h) {
  o.Field("authenticated", true).Field("uid", h.uid);
}

rpc::Response ErrorResponse(uint64_t id, const Error& error) {
  return rpc::Response{id, RawJson{}, rpc::Error{error.code(), error.user_message()}};
}

}  // namespace

Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id, const Result<RawJson>& answer,
                   const Error& fallback) {
  if (!answer) {
    const Error& e = answer.error();
    // Only a user error keeps its own code and message. The other kinds are replaced by fallback,
    // so their text does not reach the peer.
    return rpc::WriteFrame(fd, ErrorResponse(id, e.Is(Error::Kind::kUser) ? e : fallback), ctx);
  }
  return rpc::WriteFrame(fd, rpc::Response{id, *answer, std::nullopt}, ctx);
}

Status WriteHello(int fd, const base::Context& ctx, uint32_t uid) {
  Result<std::string> hello = rpc::Encode(Hello{uid});
  if (!hello) return hello.error();
  return rpc::WriteFrame(fd, rpc::Response{0, RawJson{std::move(*hello)}, std::nullopt}, ctx);
}

Status WriteRefusal(int fd, const base::Context& ctx, const Error& refusal) {
  return rpc::WriteFrame(fd, ErrorResponse(0, refusal), ctx);
}

Result<std::string> EncodeRequestFrame(const rpc::Request& request) {
  Result<std::string> body = rpc::Encode(request);
  if (!body) return body.error();
  if (body->empty() || body->size() > rpc::kMaxFrameBody) return Error("RPC frame too large");
  std::string frame(kFrameHeader, '\0');
  // A body of 300 bytes (0x012c) gets the prefix 2c 01 00 00.
  for (size_t i = 0; i < kFrameHeader; ++i) {
    frame[i] = static_cast<char>((body->size() >> (8 * i)) & 0xff);
  }
  return frame + *body;
}

Result<rpc::Response> DecodeSingleResponseFrame(std::string_view bytes) {
  if (bytes.size() < kFrameHeader) return Error("truncated RPC frame");
  uint32_t n = 0;
  for (size_t i = 0; i < kFrameHeader; ++i) {
    // The cast to uint8_t comes first because a plain char of 0x80 or more can be negative, and
    // its sign would fill the higher bytes.
    n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  }
  if (n == 0 || n > rpc::kMaxFrameBody) return Error("invalid RPC frame length");
  bytes.remove_prefix(kFrameHeader);
  if (bytes.size() < n) return Error("truncated RPC frame");
  if (bytes.size() > n) return Error("bytes after the response frame");
  return rpc::Decode<rpc::Response>(bytes);
}

}  // namespace lumitrove::elevation
