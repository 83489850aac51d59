/*
 * Opens a non-blocking Unix stream socket at a path, hands out its connections and removes the
 * socket file when closed. Accept waits for readability under the caller's context before each
 * try, so the end of the context ends the wait. MoveTo keeps the stored path in step with the
 * file, and Close relies on that to unlink the right name.
 */
#include "helper/elevation/listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/wait.h"

namespace lumitrove::elevation {

namespace {

// Between two tries while descriptors or memory are short: long enough not to spin on a
// listener that stays readable, short enough that a freed descriptor is soon used.
constexpr auto kShortagePause = std::chrono::milliseconds(100);

bool IsShortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

using base::Error;
using base::Result;
using base::UniqueFd;

Result<UnixListener> UnixListener::Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Staying below the size of sun_path leaves a zero byte after the copied path: with a 108-byte
  // field the longest path is 107 bytes.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    return Error("listen " + path + ": socket path too long");
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Error::FromErrno("listen " + path, errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return Error::FromErrno("listen " + path, errno);
  }
  // From here the listener owns the bound file too, so its destructor removes the file if listen
  // fails.
  UnixListener listener(path, std::move(fd));
  if (::listen(listener.fd(), SOMAXCONN) != 0) return Error::FromErrno("listen " + path, errno);
  return listener;
}

Result<UniqueFd> UnixListener::Accept(const base::Context& ctx) {
  for (;;) {
    if (!fd_) return Error("accept: listener closed");
    if (base::Status s = base::WaitReadable(fd_.get(), ctx); !s) return s.error();
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the caller
    // gets a blocking descriptor.
    int conn = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) return UniqueFd(conn);
    // The peer may have gone between poll and accept.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
    if (IsShortage(errno)) {
      if (!ctx.SleepFor(kShortagePause)) return ctx.Err();
      continue;
    }
    return Error::FromErrno("accept", errno);
  }
}

base::Status UnixListener::MoveTo(const std::string& path) {
  if (::rename(path_.c_str(), path.c_str()) != 0) {
    return Error::FromErrno("rename " + path_ + " to " + path, errno);
  }
  path_ = path;
  return base::Ok();
}

void UnixListener::Close() {
  // A second unlink could remove a file that another listener has since bound at the same path.
  if (!fd_) return;
  ::unlink(path_.c_str());
  fd_.Reset();
}

}  // namespace lumitrove::elevation
