// A stand-in for the broker in the helper's program tests: connects to the helper socket,
// prints every frame it receives as one line, sends the requests given as arguments one at a
// time, and with --wait reads on until the helper closes the connection.
//
//   fake_broker <socket> [--wait] [request-body...]

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ReadExactly(int fd, char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool PrintFrame(int fd) {
  unsigned char h[4];
  if (!ReadExactly(fd, reinterpret_cast<char*>(h), 4)) {
    std::printf("closed\n");
    return false;
  }
  size_t n = h[0] | h[1] << 8 | h[2] << 16 | static_cast<size_t>(h[3]) << 24;
  std::string body(n, '\0');
  if (!ReadExactly(fd, body.data(), n)) {
    std::printf("truncated\n");
    return false;
  }
  std::printf("%s\n", body.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::printf("connect failed: %s\n", std::strerror(errno));
    return 3;
  }
  bool wait = false;
  int first = 2;
  if (argc > 2 && std::string(argv[2]) == "--wait") {
    wait = true;
    first = 3;
  }
  if (!PrintFrame(fd)) return 0;
  for (int i = first; i < argc; ++i) {
    std::string body = argv[i];
    std::string frame(4, '\0');
    for (int b = 0; b < 4; ++b) frame[b] = static_cast<char>((body.size() >> (8 * b)) & 0xff);
    frame += body;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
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
