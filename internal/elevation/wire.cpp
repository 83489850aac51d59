#include "internal/elevation/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/wait.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;

namespace {

constexpr uint32_t kMaxFrameBody = 8 * 1024 * 1024;

std::string Encode(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string && c == '\\') {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string && (c == '<' || c == '>' || c == '&')) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[(c >> 4) & 0xf];
      out += hex[c & 0xf];
      continue;
    }
    if (in_string && i + 2 < text.size() && text.compare(i, 3, "\xe2\x80\xa8") == 0) {
      out += "\\u2028";
      i += 2;
      continue;
    }
    if (in_string && i + 2 < text.size() && text.compare(i, 3, "\xe2\x80\xa9") == 0) {
      out += "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

Result<std::string> Frame(const std::string& body) {
  if (body.empty() || body.size() > kMaxFrameBody) return Error("RPC frame too large");
  std::string frame(4, '\0');
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return frame + body;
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

Status WriteBody(int fd, const base::Context& ctx, const std::string& body) {
  Result<std::string> frame = Frame(body);
  if (!frame) return frame.error();
  return WriteAll(fd, ctx, *frame);
}

std::string ErrorResponse(uint64_t id, const Error& error) {
  return "{\"id\":" + std::to_string(id) +
         ",\"result\":null,\"error\":{\"code\":" + Encode(error.code()) +
         ",\"message\":" + Encode(error.user_message()) + "}}";
}

const Json* FindKey(const Json& object, std::string_view key) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

}  // namespace

Result<IncomingRequest> ReadRequest(int fd, const base::Context& ctx) {
  char header[4];
  if (Status s = ReadExactly(fd, ctx, header, 4, true); !s) return s.error();
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  if (n == 0 || n > kMaxFrameBody) return Error("invalid RPC frame length");
  std::string body(n, '\0');
  if (Status s = ReadExactly(fd, ctx, body.data(), n, false); !s) return s.error();
  Json value = Json::parse(body, nullptr, false);
  if (!value.is_object()) return Error("invalid request");
  IncomingRequest request;
  const Json* id = FindKey(value, "id");
  const Json* channel = FindKey(value, "channel");
  const Json* method = FindKey(value, "method");
  const Json* args = FindKey(value, "args");
  if (id != nullptr && !id->is_number_unsigned()) return Error("invalid request id");
  if (channel != nullptr && !channel->is_string()) return Error("invalid request channel");
  if (method != nullptr && !method->is_string()) return Error("invalid request method");
  if (id != nullptr) request.id = id->get<uint64_t>();
  if (channel != nullptr) request.channel = channel->get<std::string>();
  if (method != nullptr) request.method = method->get<std::string>();
  if (args != nullptr) request.args = args->dump();
  return request;
}

Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id, const Result<Json>& answer,
                   const Error& fallback) {
  if (!answer) {
    const Error& e = answer.error();
    return WriteBody(fd, ctx, ErrorResponse(id, e.Is(Error::Kind::kUser) ? e : fallback));
  }
  return WriteBody(fd, ctx,
                   "{\"id\":" + std::to_string(id) + ",\"result\":" + Encode(*answer) + "}");
}

Status WriteHello(int fd, const base::Context& ctx, uint32_t uid) {
  return WriteBody(
      fd, ctx,
      "{\"id\":0,\"result\":{\"authenticated\":true,\"uid\":" + std::to_string(uid) + "}}");
}

Status WriteRefusal(int fd, const base::Context& ctx, const Error& refusal) {
  return WriteBody(fd, ctx, ErrorResponse(0, refusal));
}

Result<std::string> EncodeRequestFrame(const IncomingRequest& request) {
  std::string body = "{\"id\":" + std::to_string(request.id) +
                     ",\"channel\":" + Encode(request.channel) +
                     ",\"method\":" + Encode(request.method);
  if (!request.args.empty()) body += ",\"args\":" + request.args;
  return Frame(body + "}");
}

Result<WorkerAnswer> DecodeSingleResponseFrame(std::string_view bytes) {
  if (bytes.size() < 4) return Error("truncated read");
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  if (n == 0 || n > kMaxFrameBody) return Error("invalid RPC frame length");
  if (bytes.size() - 4 < n) return Error("truncated read");
  if (bytes.size() - 4 > n) return Error("bytes after the response");
  Json value = Json::parse(bytes.substr(4), nullptr, false);
  if (!value.is_object()) return Error("invalid response");
  WorkerAnswer answer;
  const Json* id = FindKey(value, "id");
  if (id != nullptr && !id->is_number_unsigned()) return Error("invalid response id");
  if (id != nullptr) answer.id = id->get<uint64_t>();
  if (const Json* result = FindKey(value, "result")) answer.result = *result;
  if (const Json* error = FindKey(value, "error"); error != nullptr && !error->is_null()) {
    if (!error->is_object()) return Error("invalid response error");
    const Json* code = FindKey(*error, "code");
    const Json* message = FindKey(*error, "message");
    if ((code != nullptr && !code->is_string()) || (message != nullptr && !message->is_string())) {
      return Error("invalid response error");
    }
    answer.has_error = true;
    if (code != nullptr) answer.code = code->get<std::string>();
    if (message != nullptr) answer.message = message->get<std::string>();
  }
  return answer;
}

}  // namespace lumitrove::elevation
