// The stand-in for the installed broker in the helper's program tests, which can also misbehave
// as a hostile local user would. Without a mode it connects, prints every frame it receives as one
// line and sends the requests given as arguments one at a time (with --wait it reads on until
// the helper closes the connection):
//
//   hostile_peer <socket> [--wait] [request-body...]
//   hostile_peer <socket> --flood <count>
//       opens count connections at once and prints, once the helper has closed what it is
//       going to close, "connected=C held=H": how many connections the helper still holds open
//       unanswered; then holds them until killed.
//   hostile_peer <socket> --large-frames <count>
//       opens count connections, reads each hello and sends a header announcing an 8 MiB body
//       and nothing more; prints "admitted=A", then holds them until killed.
//   hostile_peer <socket> --exec-after-connect <program>
//       connects, keeps the connection open across an exec and executes program (the installed
//       broker) as "<program> <socket> --inherited <fd>", which prints the first frame the
//       helper sends on that connection, or "closed".

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/stream_io.h"
#include "rpc/frame.h"

namespace {

int Connect(const char* path, bool nonblocking) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// No wait here is bounded by the peer: the helper closes what it will not serve, and the test
// kills the peer when it is done.
const lumitrove::base::Context& UntilKilled() {
  static const lumitrove::base::Context kBackground;
  return kBackground;
}

// The next frame's body; false once the connection has ended.
bool ReadFrame(int fd, std::string& body) {
  lumitrove::base::Result<std::string> got = lumitrove::rpc::ReadFrameBody(fd, UntilKilled());
  if (!got) return false;
  body = std::move(*got);
  return true;
}

bool PrintFrame(int fd) {
  std::string body;
  if (!ReadFrame(fd, body)) {
    std::printf("closed\n");
    return false;
  }
  std::printf("%s\n", body.c_str());
  std::fflush(stdout);
  return true;
}

[[noreturn]] void HoldUntilKilled() {
  for (;;) ::pause();
}

// How many of fds the helper has neither answered nor closed, looked at every 100 ms until
// that number has stayed the same for a second (at most 20 seconds).
size_t Held(std::vector<int>& fds) {
  size_t last = SIZE_MAX;
  int stable = 0;
  for (int round = 0; round < 200 && stable < 10; ++round) {
    ::usleep(100'000);
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    ::poll(polls.data(), polls.size(), 0);
    size_t held = 0;
    for (const pollfd& p : polls) held += p.revents == 0 ? 1 : 0;
    stable = held == last ? stable + 1 : 0;
    last = held;
  }
  return last;
}

int Flood(const char* path, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(path, /*nonblocking=*/true);
    if (fd >= 0) fds.push_back(fd);
  }
  std::printf("connected=%zu held=%zu\n", fds.size(), Held(fds));
  std::fflush(stdout);
  HoldUntilKilled();
}

int LargeFrames(const char* path, int count) {
  const std::string header("\x00\x00\x80\x00", 4);  // 8,388,608, the largest length allowed
  int admitted = 0;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(path, /*nonblocking=*/false);
    if (fd < 0) continue;
    fds.push_back(fd);
    std::string hello;
    if (!ReadFrame(fd, hello) || hello.find("\"authenticated\":true") == std::string::npos) {
      continue;
    }
    if (lumitrove::base::WriteAll(fd, header, UntilKilled()).ok()) ++admitted;
  }
  std::printf("admitted=%d\n", admitted);
  std::fflush(stdout);
  HoldUntilKilled();
}

int ExecAfterConnect(const char* path, const char* program) {
  int fd = Connect(path, /*nonblocking=*/false);
  if (fd < 0) {
    std::printf("connect failed: %s\n", std::strerror(errno));
    return 3;
  }
  ::fcntl(fd, F_SETFD, 0);  // the connection survives the exec
  const std::string number = std::to_string(fd);
  ::execl(program, program, path, "--inherited", number.c_str(), static_cast<char*>(nullptr));
  std::printf("exec failed: %s\n", std::strerror(errno));
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "--flood" && argc == 4) return Flood(argv[1], std::atoi(argv[3]));
  if (mode == "--large-frames" && argc == 4) return LargeFrames(argv[1], std::atoi(argv[3]));
  if (mode == "--exec-after-connect" && argc == 4) return ExecAfterConnect(argv[1], argv[3]);
  if (mode == "--inherited" && argc == 4) {
    PrintFrame(std::atoi(argv[3]));
    return 0;
  }

  int fd = Connect(argv[1], /*nonblocking=*/false);
  if (fd < 0) {
    std::printf("connect failed: %s\n", std::strerror(errno));
    return 3;
  }
  const bool wait = mode == "--wait";
  if (!PrintFrame(fd)) return 0;
  for (int i = wait ? 3 : 2; i < argc; ++i) {
    if (!lumitrove::rpc::WriteFrameBody(fd, argv[i], UntilKilled()).ok()) {
      std::printf("send failed\n");
      return 4;
    }
    if (!PrintFrame(fd)) return 0;
  }
  if (wait) {
    while (PrintFrame(fd)) {
    }
  }
  return 0;
}
