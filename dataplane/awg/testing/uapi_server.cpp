/*
 * Answers text requests on a Unix stream socket by passing them to a Device. ListenUapi prepares
 * the socket, ServeUapi waits for clients and serves each to its end before accepting the next,
 * and ServeUapiConnection loops over the requests of one client. Lines come from a buffering
 * reader that lives as long as the connection, so the start of a following request that arrives
 * early is kept.
 */
#include "dataplane/awg/testing/uapi_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/stream_io.h"
#include "base/wait.h"

namespace lumitrove::awg::testing {
namespace {

using base::Error;

// Reads lines from a socket, however long they are.
class LineReader {
 public:
  LineReader(int fd, const base::Context& ctx) : fd_(fd), ctx_(ctx) {}

  // nullopt at end of stream or on error.
  std::optional<std::string> Next() {
    for (;;) {
      // Buffered bytes are searched first, as one read may bring several lines. An unfinished line
      // waits here for its newline and is dropped if the stream ends before it.
      size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      char chunk[16384];
      base::Result<size_t> n = base::ReadSome(fd_, chunk, sizeof(chunk), ctx_);
      if (!n.ok() || *n == 0) return std::nullopt;
      buffer_.append(chunk, *n);
    }
  }

 private:
  int fd_;
  const base::Context& ctx_;
  std::string buffer_;
};

}  // namespace

base::Result<base::UniqueFd> ListenUapi(const std::string& path) {
  // Bound under a temporary name and renamed once listening, so a client that finds the path
  // can always connect (the standard tool takes a refused connection as "no such device").
  const std::string temporary = path + ".new";
  sockaddr_un addr{};
  // The >= leaves room for the terminating zero, which the zeroed addr supplies, as memcpy copies
  // only the characters.
  if (temporary.size() >= sizeof(addr.sun_path)) return Error("socket path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, temporary.c_str(), temporary.size());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("socket", errno);
  ::unlink(temporary.c_str());
  // The socket file gets its mode at bind, so the mask is narrowed just around that call.
  mode_t old = ::umask(077);
  int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old);
  if (rc != 0) return Error::FromErrno("bind " + temporary, errno);
  if (::listen(fd.get(), 16) != 0) return Error::FromErrno("listen", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int err = errno;
    ::unlink(temporary.c_str());
    return Error::FromErrno("rename " + path, err);
  }
  return fd;
}

void ServeUapiConnection(const base::Context& ctx, int fd, Device& device) {
  LineReader reader(fd, ctx);
  for (;;) {
    auto op = reader.Next();
    if (!op) return;
    if (*op == "get=1") {
      auto end = reader.Next();
      if (!end) return;
      // A line where the empty one should be is answered with EINVAL, and the connection goes on
      // with the next request.
      if (!end->empty()) {
        if (!base::WriteAll(fd, "errno=" + std::to_string(-EINVAL) + "\n\n", ctx).ok()) return;
        continue;
      }
      if (!base::WriteAll(fd, device.IpcGet() + "errno=0\n\n", ctx).ok()) return;
    } else if (*op == "set=1") {
      std::string text;
      for (;;) {
        auto line = reader.Next();
        if (!line) return;
        if (line->empty()) break;
        text.append(*line).append("\n");
      }
      auto status = device.IpcSet(text);
      // An error without an errno of its own must not read as success, so ENOANO stands in for it.
      // The reply carries the number negated: EINVAL, 22 on Linux, goes out as errno=-22.
      int err =
          status.ok() ? 0 : (status.error().sys_errno() != 0 ? status.error().sys_errno() : ENOANO);
      if (!base::WriteAll(fd, "errno=" + std::to_string(-err) + "\n\n", ctx).ok()) return;
    } else {
      return;
    }
  }
}

void ServeUapi(const base::Context& ctx, int listen_fd, Device& device) {
  while (base::WaitReadable(listen_fd, ctx).ok()) {
    base::UniqueFd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) continue;
    ServeUapiConnection(ctx, conn.get(), device);
  }
}

}  // namespace lumitrove::awg::testing
