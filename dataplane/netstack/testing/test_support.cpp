/*
 * Joins a stack to a real kernel in a namespace of its own, and counts what a process still holds.
 * A KernelHost opens a TUN device there and runs two pumps, one carrying packets from the device
 * to the stack and one back; the sockets a test makes through it then reach the stack by the
 * default routes. The socket helpers bound their waits or report failures to the running test. The
 * leak helpers read /proc, where descriptors and threads appear as entries and namespaces as link
 * targets such as "net:[inode]".
 */
#include "dataplane/netstack/testing/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "base/stream_io.h"
#include "ip/tun_open.h"

namespace lumitrove::netstack::testing {

Pump::Pump(PacketSource source, PacketSink sink, Impairment impairment)
    : ctx_(base::Context().WithCancel()) {
  // The thread owns the source, the sink and the impairment, and its copy of the context shares
  // cancellation with ctx_, so it uses nothing of the Pump object itself.
  thread_ = std::thread([ctx = ctx_, source = std::move(source), sink = std::move(sink),
                         impairment = std::move(impairment)] {
    std::vector<uint8_t> buffer(kMaxFrameSize);
    // A packet the sink refuses is simply lost, as on a real link.
    const auto emit = [&sink](std::span<const uint8_t> packet) { (void)sink(packet); };
    for (;;) {
      auto n = source(buffer, ctx);
      if (!n.ok()) {
        // Only cancellation ends the loop; after any other error the source is asked again.
        if (ctx.Done()) return;
        continue;
      }
      std::span<const uint8_t> packet(buffer.data(), *n);
      if (impairment) {
        // The impairment gets a copy because it may keep the packet, while the buffer is
        // overwritten by the next read.
        impairment(std::vector<uint8_t>(packet.begin(), packet.end()), emit);
      } else {
        emit(packet);
      }
    }
  });
}

Pump::~Pump() {
  // The source may be blocked waiting for a packet, so without the cancel first the join could
  // wait forever.
  ctx_.Cancel();
  thread_.join();
}

namespace {

base::Result<size_t> ReadTun(int fd, std::span<uint8_t> buffer, const base::Context& ctx) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EAGAIN && errno != EINTR) return base::Error::FromErrno("read tun", errno);
    // The poll has no timeout; the context's descriptor is what wakes it when the pump is
    // cancelled.
    pollfd fds[2] = {{fd, POLLIN, 0}, {ctx.WaitFd(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (ctx.Done()) return ctx.Err();
  }
}

}  // namespace

KernelHost::KernelHost(Stack& stack, const std::vector<std::string>& addresses, int mtu)
    : netns_("nshst") {
  {
    // A TUN device is created in the namespace of the calling thread, so the open happens while
    // inside. The descriptor keeps working after the block has left the namespace.
    auto inside = netns_.Enter();
    auto tun = ip::OpenTun("host0", {.nonblocking = true});
    EXPECT_TRUE(tun.ok()) << tun.error().text();
    if (tun.ok()) tun_ = std::move(*tun);
  }
  // Duplicate address detection is turned off before the addresses are added, because an IPv6
  // address is not usable until it ends. The commands are chained with &&, so one failure fails
  // the whole script.
  std::string script = "ip link set host0 mtu " + std::to_string(mtu) +
                       " up && sysctl -qw net.ipv6.conf.host0.accept_dad=0 ";
  for (const std::string& address : addresses) {
    const bool v6 = address.find(':') != std::string::npos;
    script += v6 ? " && ip -6 addr add " + address + "/128 dev host0 nodad"
                 : " && ip addr add " + address + "/32 dev host0";
  }
  script += " && ip route add default dev host0 && ip -6 route add default dev host0";
  netns_.MustRunShell(script);
  // The pumps hold the bare descriptor and a reference to the stack, so tun_ must stay open and
  // the stack must live until both pumps are gone.
  const int fd = tun_.get();
  to_stack_ = std::make_unique<Pump>(
      [fd](std::span<uint8_t> b, const base::Context& ctx) { return ReadTun(fd, b, ctx); },
      [&stack](std::span<const uint8_t> p) { return stack.Inject(p); });
  from_stack_ = std::make_unique<Pump>(
      [&stack](std::span<uint8_t> b, const base::Context& ctx) { return stack.Next(b, ctx); },
      [fd](std::span<const uint8_t> p) -> base::Status {
        if (::write(fd, p.data(), p.size()) < 0) return base::Error::FromErrno("write", errno);
        return base::Ok();
      });
}

KernelHost::~KernelHost() {
  // Each reset joins a pump's thread, so neither uses the descriptor once tun_ closes.
  to_stack_.reset();
  from_stack_.reset();
}

base::UniqueFd KernelHost::Socket(int family, int type) const {
  // A socket stays in the namespace it was made in, even after this thread has left it.
  auto inside = netns_.Enter();
  return base::UniqueFd(::socket(family, type | SOCK_CLOEXEC, 0));
}

namespace {

bool ToSockaddr(const std::string& address, uint16_t port, sockaddr_storage& out,
                socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  auto* in = reinterpret_cast<sockaddr_in*>(&out);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  // Only numeric addresses parse, IPv4 tried first; host names give false.
  if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

int ConnectWithin(int fd, const std::string& address, uint16_t port, int timeout_ms) {
  sockaddr_storage target;
  socklen_t length;
  if (!ToSockaddr(address, port, target, length)) return EINVAL;
  // The socket is made non-blocking so that poll can bound the wait, and gets its old flags back
  // before the return.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0) {
    if (errno != EINPROGRESS) {
      result = errno;
    } else {
      pollfd pfd{fd, POLLOUT, 0};
      // A failing poll is reported as a timeout too.
      if (::poll(&pfd, 1, timeout_ms) != 1) {
        result = ETIMEDOUT;
      } else {
        // A socket turns writable when the attempt ends, whether it succeeded or not; SO_ERROR
        // tells which, with 0 for connected.
        socklen_t len = sizeof result;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &len);
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return result;
}

base::UniqueFd ListenIn(const KernelHost& host, const std::string& address, uint16_t port) {
  sockaddr_storage local;
  socklen_t length;
  EXPECT_TRUE(ToSockaddr(address, port, local, length));
  base::UniqueFd fd = host.Socket(local.ss_family, SOCK_STREAM);
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), length), 0)
      << std::strerror(errno);
  EXPECT_EQ(::listen(fd.get(), 64), 0);
  return fd;
}

std::string ReadExactly(int fd, size_t n, int timeout_ms) {
  std::string out;
  char buffer[65536];
  while (out.size() < n) {
    pollfd pfd{fd, POLLIN, 0};
    // The timeout applies to each wait, not to the whole read: with 5000 ms, three pieces 4
    // seconds apart all arrive. A timeout, an error or end of stream returns the shorter text read
    // so far.
    if (::poll(&pfd, 1, timeout_ms) != 1) break;
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

std::string ReadAll(Conn& conn, size_t limit) {
  std::string out;
  std::vector<uint8_t> buffer(65536);
  // The limit is checked between reads, so the last read may carry the result past it. Any error,
  // end of stream included, ends the loop.
  while (out.size() < limit) {
    auto n = conn.Read(buffer);
    if (!n.ok()) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

void WriteAll(int fd, std::string_view data) {
  const base::Status sent = base::WriteAll(fd, data, base::Context::Background());
  if (!sent.ok()) ADD_FAILURE() << "send: " << sent.error().text();
}

namespace {

int CountEntries(const char* path) {
  DIR* dir = ::opendir(path);
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // Listing the descriptors opens one more: 7 entries seen mean 6 held.
  return count - (std::strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the DIR's own
}

std::string LinkTarget(const std::string& path) {
  char target[256];
  // readlink adds no terminator, so the length comes from its result. An entry that has vanished
  // since it was listed gives an empty string.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') out.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

int OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }
int ThreadCount() { return CountEntries("/proc/self/task"); }

// Gives one element per descriptor, so a namespace held twice appears twice. The descriptor that
// listed the directory is closed by the time its link is read.
std::vector<std::string> HeldNamespaces() {
  std::vector<std::string> out;
  for (const std::string& fd : Entries("/proc/self/fd")) {
    std::string target = LinkTarget("/proc/self/fd/" + fd);
    if (target.rfind("net:[", 0) == 0) out.push_back(target);
  }
  return out;
}

namespace {

bool RefersTo(const std::string& process, const std::string& ns) {
  const std::string base = "/proc/" + process;
  // Each thread can be in a network namespace of its own, so every task is checked, not just the
  // process.
  for (const std::string& task : Entries(base + "/task")) {
    if (LinkTarget(base + "/task/" + task + "/ns/net") == ns) return true;
  }
  for (const std::string& fd : Entries(base + "/fd")) {
    if (LinkTarget(base + "/fd/" + fd) == ns) return true;
  }
  return false;
}

}  // namespace

bool ProcessRefersTo(const std::string& ns) { return RefersTo("self", ns); }

bool AnyProcessRefersTo(const std::string& ns) {
  for (const std::string& process : Entries("/proc")) {
    // In /proc, names made only of digits are processes. One whose entries cannot be read counts
    // as not referring to the namespace.
    if (process.find_first_not_of("0123456789") == std::string::npos && RefersTo(process, ns)) {
      return true;
    }
  }
  return false;
}

}  // namespace lumitrove::netstack::testing
