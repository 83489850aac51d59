#include "rpc/frame.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/wait.h"

namespace lumitrove::rpc {
namespace {

using base::Context;
using base::Error;
using base::Ok;
using base::Result;
using base::Status;

// How to move bytes through a descriptor without ever blocking past the Context. Sockets take
// MSG_DONTWAIT whatever their mode. A blocking pipe is polled first; after a readable poll a read
// returns at once, and after a writable poll a write of at most PIPE_BUF bytes fits without
// waiting.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {
    struct stat st;
    socket_ = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    int flags = ::fcntl(fd, F_GETFL);
    nonblocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
  }

  // Reads up to size bytes: the count read, 0 at the end of the stream.
  Result<size_t> Read(char* buffer, size_t size, const Context& ctx) const {
    return Transfer("read", ctx, &base::WaitReadable, [&] {
      return socket_ ? ::recv(fd_, buffer, size, MSG_DONTWAIT) : ::read(fd_, buffer, size);
    });
  }

  // Writes up to size bytes: the count written.
  Result<size_t> Write(const char* bytes, size_t size, const Context& ctx) const {
    return Transfer("write", ctx, &base::WaitWritable, [&] {
      if (socket_) return ::send(fd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      return ::write(fd_, bytes, nonblocking_ ? size : std::min<size_t>(size, PIPE_BUF));
    });
  }

 private:
  template <typename Io>
  Result<size_t> Transfer(const char* what, const Context& ctx, Status (*wait)(int, const Context&),
                          Io io) const {
    bool wait_first = !socket_ && !nonblocking_;
    for (;;) {
      if (ctx.Done()) return ctx.Err();
      if (wait_first) {
        if (auto status = wait(fd_, ctx); !status) return std::move(status).error();
      }
      ssize_t n = io();
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::FromErrno(what, errno);
      wait_first = true;
    }
  }

  int fd_;
  bool socket_ = false;
  bool nonblocking_ = false;
};

// Reads until size bytes have arrived or the stream ends: the count read.
Result<size_t> ReadFull(const Descriptor& d, char* buffer, size_t size, const Context& ctx) {
  size_t done = 0;
  while (done < size) {
    auto n = d.Read(buffer + done, size - done, ctx);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace

Status writeAll(int fd, std::string_view bytes, const Context& ctx) {
  Descriptor d(fd);
  while (!bytes.empty()) {
    auto n = d.Write(bytes.data(), bytes.size(), ctx);
    if (!n) return std::move(n).error();
    if (*n == 0) return Error("short write");
    bytes.remove_prefix(*n);
  }
  return Ok();
}

Result<std::string> ReadFrameBody(int fd, const Context& ctx,
                                  std::optional<Context::Clock::duration> body_within) {
  Descriptor d(fd);
  unsigned char header[4];
  auto got = ReadFull(d, reinterpret_cast<char*>(header), sizeof header, ctx);
  if (!got) return std::move(got).error();
  if (*got == 0) return Error::EndOfStream();
  if (*got < sizeof header) return Error("truncated RPC frame header");

  uint32_t length = uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 |
                    uint32_t{header[3]} << 24;
  if (length == 0 || length > kMaxFrameBody) return Error("invalid RPC frame length");

  const Context body_ctx = body_within ? ctx.WithTimeout(*body_within) : ctx;
  // A header alone must not cost the announced length: the buffer grows a piece at a time, as
  // the bytes arrive (the string's own growth keeps the copying linear).
  constexpr size_t kPiece = 64 * 1024;
  std::string body;
  while (body.size() < length) {
    const size_t done = body.size();
    const size_t want = std::min<size_t>(kPiece, length - done);
    body.resize(done + want);
    auto n = d.Read(body.data() + done, want, body_ctx);
    if (!n) return std::move(n).error();
    body.resize(done + *n);
    if (*n == 0) return Error("truncated RPC frame body");
  }
  return body;
}

Status WriteFrameBody(int fd, std::string_view body, const Context& ctx) {
  if (body.empty() || body.size() > kMaxFrameBody) return Error("RPC frame too large");
  uint32_t length = static_cast<uint32_t>(body.size());
  const char header[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                          static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  if (auto status = writeAll(fd, std::string_view(header, sizeof header), ctx); !status) {
    return status;
  }
  return writeAll(fd, body, ctx);
}

}  // namespace lumitrove::rpc
