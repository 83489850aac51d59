#include "base/stream_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/wait.h"

namespace lumitrove::base {
namespace {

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
  Result<size_t> Read(void* buffer, size_t size, const Context& ctx) const {
    return Transfer("read", ctx, &WaitReadable, [&] {
      return socket_ ? ::recv(fd_, buffer, size, MSG_DONTWAIT) : ::read(fd_, buffer, size);
    });
  }

  // Writes up to size bytes: the count written.
  Result<size_t> Write(const char* bytes, size_t size, const Context& ctx) const {
    return Transfer("write", ctx, &WaitWritable, [&] {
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

Result<size_t> ReadSome(int fd, void* buffer, size_t size, const Context& ctx) {
  return Descriptor(fd).Read(buffer, size, ctx);
}

Result<size_t> ReadFull(int fd, void* buffer, size_t size, const Context& ctx) {
  return ReadFull(Descriptor(fd), static_cast<char*>(buffer), size, ctx);
}

Status ReadExactly(int fd, void* buffer, size_t size, const Context& ctx) {
  auto got = ReadFull(Descriptor(fd), static_cast<char*>(buffer), size, ctx);
  if (!got) return std::move(got).error();
  if (*got < size) return Error("connection closed");
  return Ok();
}

Status WriteAll(int fd, std::string_view bytes, const Context& ctx) {
  Descriptor d(fd);
  while (!bytes.empty()) {
    auto n = d.Write(bytes.data(), bytes.size(), ctx);
    if (!n) return std::move(n).error();
    if (*n == 0) return Error("short write");
    bytes.remove_prefix(*n);
  }
  return Ok();
}

}  // namespace lumitrove::base
