#include "internal/elevation/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/wait.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;
using rpc::RawJson;

void WriteJson(rpc::ObjectWriter& o, const IncomingRequest& r) {
  o.Field("id", r.id).Field("channel", r.channel).Field("method", r.method);
  if (!r.args.empty()) o.Field("args", r.args);
}
void ReadJson(rpc::ObjectReader& r, IncomingRequest& request) {
  r.Optional("id", request.id)
      .Optional("channel", request.channel)
      .Optional("method", request.method)
      .Optional("args", request.args);
}

namespace {

constexpr uint32_t kMaxFrameBody = 8 * 1024 * 1024;

struct ErrorRecord {
  std::string code;
  std::string message;
};
void WriteJson(rpc::ObjectWriter& o, const ErrorRecord& e) {
  o.Field("code", e.code).Field("message", e.message);
}
void ReadJson(rpc::ObjectReader& r, ErrorRecord& e) {
  r.Optional("code", e.code).Optional("message", e.message);
}

struct Response {
  uint64_t id = 0;
  RawJson result;
  std::optional<ErrorRecord> error;
};
void WriteJson(rpc::ObjectWriter& o, const Response& r) {
  o.Field("id", r.id).Field("result", r.result);
  if (r.error) o.Field("error", *r.error);
}
void ReadJson(rpc::ObjectReader& r, Response& response) {
  r.Optional("id", response.id)
      .Optional("result", response.result)
      .Optional("error", response.error);
}

struct Hello {
  uint32_t uid = 0;
};
void WriteJson(rpc::ObjectWriter& o, const Hello& h) {
  o.Field("authenticated", true).Field("uid", h.uid);
}

Result<std::string> Frame(std::string_view body) {
  if (body.empty() || body.size() > kMaxFrameBody) return Error("RPC frame too large");
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
  frame += body;
  return frame;
}

uint32_t FrameLength(std::string_view header) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<uint8_t>(header[i])) << (8 * i);
  return n;
}

Status WriteAll(int fd, const base::Context& ctx, std::string_view bytes) {
  while (!bytes.empty()) {
    if (Status s = base::WaitWritable(fd, ctx); !s) return s;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Error::FromErrno("write", errno);
    }
    if (n == 0) return Error("short write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

Status ReadExactly(int fd, const base::Context& ctx, char* out, size_t size, bool at_boundary) {
  size_t got = 0;
  while (got < size) {
    if (Status s = base::WaitReadable(fd, ctx); !s) return s;
    ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Error::FromErrno("read", errno);
    }
    if (n == 0) return at_boundary && got == 0 ? Error::EndOfStream() : Error("truncated read");
    got += static_cast<size_t>(n);
  }
  return base::Ok();
}

Status WriteResponse(int fd, const base::Context& ctx, const Response& response) {
  Result<std::string> body = rpc::Encode(response);
  if (!body) return body.error();
  Result<std::string> frame = Frame(*body);
  if (!frame) return frame.error();
  return WriteAll(fd, ctx, *frame);
}

Response ErrorResponse(uint64_t id, const Error& error) {
  return Response{id, RawJson{}, ErrorRecord{error.code(), error.user_message()}};
}

}  // namespace

Result<IncomingRequest> ReadRequest(int fd, const base::Context& ctx) {
  char header[4];
  if (Status s = ReadExactly(fd, ctx, header, 4, true); !s) return s.error();
  uint32_t n = FrameLength(std::string_view(header, 4));
  if (n == 0 || n > kMaxFrameBody) return Error("invalid RPC frame length");
  std::string body(n, '\0');
  if (Status s = ReadExactly(fd, ctx, body.data(), n, false); !s) return s.error();
  return rpc::Decode<IncomingRequest>(body);
}

Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id, const Result<RawJson>& answer,
                   const Error& fallback) {
  if (!answer) {
    const Error& e = answer.error();
    return WriteResponse(fd, ctx, ErrorResponse(id, e.Is(Error::Kind::kUser) ? e : fallback));
  }
  return WriteResponse(fd, ctx, Response{id, *answer, std::nullopt});
}

Status WriteHello(int fd, const base::Context& ctx, uint32_t uid) {
  Result<std::string> hello = rpc::Encode(Hello{uid});
  if (!hello) return hello.error();
  return WriteResponse(fd, ctx, Response{0, RawJson{std::move(*hello)}, std::nullopt});
}

Status WriteRefusal(int fd, const base::Context& ctx, const Error& refusal) {
  return WriteResponse(fd, ctx, ErrorResponse(0, refusal));
}

Result<std::string> EncodeRequestFrame(const IncomingRequest& request) {
  Result<std::string> body = rpc::Encode(request);
  if (!body) return body.error();
  return Frame(*body);
}

Result<WorkerAnswer> DecodeSingleResponseFrame(std::string_view bytes) {
  if (bytes.size() < 4) return Error("truncated read");
  uint32_t n = FrameLength(bytes);
  if (n == 0 || n > kMaxFrameBody) return Error("invalid RPC frame length");
  if (bytes.size() - 4 < n) return Error("truncated read");
  if (bytes.size() - 4 > n) return Error("bytes after the response");
  Result<Response> response = rpc::Decode<Response>(bytes.substr(4));
  if (!response) return response.error();
  WorkerAnswer answer;
  answer.id = response->id;
  if (response->error) {
    answer.outcome = Error::User(response->error->code, response->error->message);
  } else {
    answer.outcome = std::move(response->result);
  }
  return answer;
}

}  // namespace lumitrove::elevation
