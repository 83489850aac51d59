#include "internal/elevation/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/base/unique_fd.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

namespace {

// Between fork and exec only async-signal-safe calls are allowed: the parent may run other
// threads that hold locks.
[[noreturn]] void ExecChild(const std::vector<char*>& argv, int in_fd, int out_fd, int null_fd,
                            int error_fd, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  const int targets[3] = {in_fd, out_fd, null_fd};
  for (int std_fd = 0; std_fd < 3; ++std_fd) {
    int from = targets[std_fd];
    if (from == std_fd) {
      ::fcntl(from, F_SETFD, 0);
    } else if (::dup2(from, std_fd) < 0) {
      int err = errno;
      [[maybe_unused]] ssize_t w = ::write(error_fd, &err, sizeof(err));
      ::_exit(127);
    }
  }
  ::execv(argv[0], argv.data());
  int err = errno;
  [[maybe_unused]] ssize_t w = ::write(error_fd, &err, sizeof(err));
  ::_exit(127);
}

Result<UniqueFd> OpenNull() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open /dev/null", errno);
  return UniqueFd(fd);
}

// The exec status the child reported through the close-on-exec pipe: 0 when exec succeeded.
int ReadExecError(int fd) {
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, &err, sizeof(err));
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof(err)) ? err : 0;
  }
}

class RunningChild {
 public:
  explicit RunningChild(pid_t pid) : pid_(pid) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    if (!reaped_) {
      KillGroup();
      Reap();
    }
  }

  void KillGroup() { ::kill(-pid_, SIGKILL); }

  // Blocks until the child has ended; returns its wait status.
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

Result<int> RunChild(const base::Context& ctx, const ChildSpec& launch) {
  if (launch.argv.empty()) return Error("start child: empty command");
  Result<UniqueFd> null_fd = OpenNull();
  if (!null_fd) return null_fd.error();

  // Input goes through a socket so that a child that stops reading gives EPIPE to a send with
  // MSG_NOSIGNAL instead of a SIGPIPE to the whole helper.
  UniqueFd in_parent, in_child;
  if (!launch.input.empty()) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return Error::FromErrno("start child: socketpair", errno);
    }
    in_parent.Reset(sv[0]);
    in_child.Reset(sv[1]);
    ::shutdown(in_child.get(), SHUT_WR);
  }
  UniqueFd out_parent, out_child;
  if (launch.output) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Error::FromErrno("start child: pipe", errno);
    out_parent.Reset(p[0]);
    out_child.Reset(p[1]);
  }
  int ep[2];
  if (::pipe2(ep, O_CLOEXEC) != 0) return Error::FromErrno("start child: pipe", errno);
  UniqueFd error_read(ep[0]), error_write(ep[1]);

  std::vector<char*> argv;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Error::FromErrno("start child: fork", errno);
  if (pid == 0) {
    ExecChild(argv, in_child ? in_child.get() : null_fd->get(),
              out_child ? out_child.get() : null_fd->get(), null_fd->get(), error_write.get(),
              parent);
  }
  RunningChild child(pid);
  in_child.Reset();
  out_child.Reset();
  error_write.Reset();
  if (int err = ReadExecError(error_read.get()); err != 0) {
    child.Reap();
    return Error::FromErrno("start " + launch.argv[0], err);
  }

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return Error::FromErrno("start child: pidfd_open", errno);

  std::string_view pending = launch.input;
  bool exited = false;
  std::optional<Error> failure;
  char buf[65536];
  // After the child ended, its output is drained to the end unless the run already failed:
  // a descendant that left the group could otherwise hold the pipe open for ever.
  while (!exited || (out_parent && !failure)) {
    if (ctx.Done() && !failure) {
      failure = ctx.Err();
      child.KillGroup();
    }
    pollfd fds[4];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, pid_slot = -1;
    if (in_parent) {
      in_slot = static_cast<int>(n);
      fds[n++] = {in_parent.get(), POLLOUT, 0};
    }
    if (out_parent) {
      out_slot = static_cast<int>(n);
      fds[n++] = {out_parent.get(), POLLIN, 0};
    }
    if (!exited) {
      pid_slot = static_cast<int>(n);
      fds[n++] = {pidfd.get(), POLLIN, 0};
    }
    if (!failure) fds[n++] = {ctx.WaitFd(), POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("wait for child: poll", errno);
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t w =
          ::send(in_parent.get(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      // A child that stops reading early is its own business; its answer decides.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in_parent.Reset();
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      ssize_t r = ::read(out_parent.get(), buf, sizeof(buf));
      if (r > 0 && !failure) {
        if (Status s = launch.output(std::string_view(buf, static_cast<size_t>(r))); !s) {
          failure = s.error();
          child.KillGroup();
        }
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        out_parent.Reset();
      }
    }
    if (pid_slot >= 0 && fds[pid_slot].revents != 0) {
      exited = true;
      // Whatever the child left running in its group would hold the output open.
      child.KillGroup();
      in_parent.Reset();
    }
  }
  int status = child.Reap();
  if (failure) return *failure;
  return status;
}

}  // namespace lumitrove::elevation
