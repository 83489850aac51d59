/*
 * Runs a child program through fork and execv and holds it until it is reaped. Start returns an
 * object with the pid, a pidfd and, on request, the read end of the child's output. Wait sleeps on
 * the pidfd and reaps; the destructor kills the process group and leaves a child that outlasts its
 * wait to a detached thread. A pid_ of -1 means nothing is left to signal or reap.
 */
#include "cmd/lumitrove-broker/spawned_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace lumitrove::broker {

using base::Error;
using base::Result;
using base::UniqueFd;

base::Result<SpawnedProcess> SpawnedProcess::Start(const SpawnSpec& launch) {
  // The pointers borrow launch's strings. The array is built before the fork because push_back may
  // allocate; execv needs the closing null.
  std::vector<char*> argv;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return Error::FromErrno("open /dev/null", errno);
  UniqueFd out_read, out_write;
  if (launch.capture_stdout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
    out_read.Reset(fds[0]);
    out_write.Reset(fds[1]);
  }
  const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : null_fd.get();
  const int out = launch.capture_stdout ? out_write.get() : null_fd.get();
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Error::FromErrno("fork", errno);
  // Start cannot return a failure from inside the child; the caller sees it as exit status 127
  // from Wait.
  if (pid == 0) {
    // Only async-signal-safe calls until exec: other threads of the parent may hold locks.
    if (launch.death_signal != 0) ::prctl(PR_SET_PDEATHSIG, launch.death_signal);
    // If the parent died before prctl ran, no death signal would ever come; the changed parent pid
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // The signal mask and ignored signals survive execv, so the program would otherwise inherit
    // the broker's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // dup2 clears close-on-exec on the copies; a descriptor already in place needs it cleared.
    const int targets[3] = {in, out, null_fd.get()};
    for (int fd = 0; fd < 3; ++fd) {
      if (targets[fd] == fd) {
        ::fcntl(fd, F_SETFD, 0);
      } else if (::dup2(targets[fd], fd) < 0) {
        ::_exit(127);
      }
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before the parent may signal it
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    int err = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Error::FromErrno("pidfd_open", err);
  }
  return SpawnedProcess(pid, std::move(pidfd), std::move(out_read));
}

SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)) {}

SpawnedProcess::~SpawnedProcess() {
  if (pid_ < 0) return;
  KillGroup();
  if (Wait(std::chrono::seconds(3))) return;
  // A child that may not be killed (it runs as another user) is reaped whenever it ends.
  std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
}

std::optional<int> SpawnedProcess::Wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // poll only paces the loop; waitpid decides. A 2500 ms timeout waits in slices of at most
    // 1000, 1000 and 500 ms.
    pollfd p{pidfd_.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
}

void SpawnedProcess::KillGroup() {
  // Once reaped, pid_ is -1 and -pid_ would be 1, so without the guard the signal would go to
  // process 1.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);  // ESRCH: the group already ended
}

}  // namespace lumitrove::broker
