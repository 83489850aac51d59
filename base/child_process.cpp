#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/unique_fd.h"

extern char** environ;

namespace lumitrove::base {

namespace {

using Clock = std::chrono::steady_clock;

// How long a killed child may take to end before it is left to a reaper: one stuck in the
// kernel cannot be hurried, and its owner must not hang with it.
constexpr auto kKillGrace = std::chrono::seconds(3);

void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The program file for a name without "/", searched on PATH as execvp does (an unset PATH
// means "/bin:/usr/bin", an empty element the current directory). Done before fork: the search
// allocates, which the child of a threaded parent may not.
Result<std::string> FindOnPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/bin:/usr/bin";
  int refused = 0;
  for (;;) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      refused = EACCES;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Error::FromErrno("start", refused != 0 ? refused : ENOENT);
}

// Tells the parent through the close-on-exec pipe why the child cannot run the program.
[[noreturn]] void ExitWithErrno(int error_fd) {
  int err = errno;
  [[maybe_unused]] ssize_t w = ::write(error_fd, &err, sizeof(err));
  ::_exit(127);
}

// Between fork and exec only async-signal-safe calls are allowed: another thread of the parent
// may hold a lock the child would wait for forever.
[[noreturn]] void ExecChild(const char* path, char* const* argv, const int (&std_fds)[3],
                            int death_signal, pid_t parent, int error_fd) {
  if (death_signal != 0) {
    ::prctl(PR_SET_PDEATHSIG, death_signal);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
  }
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec; the program gets the defaults.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
  // Moved above 2 first, so that a source that already is one of 0..2 is not overwritten before
  // it is copied; dup2 clears close-on-exec on the copies.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(std_fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) ExitWithErrno(error_fd);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) ExitWithErrno(error_fd);
  }
  ::execve(path, argv, environ);
  ExitWithErrno(error_fd);
}

// The errno the child reported through the close-on-exec pipe; 0 once exec succeeded.
int ReadExecError(int fd) {
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, &err, sizeof(err));
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof(err)) ? err : 0;
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> MakePipe(int read_flags) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("start: pipe", errno);
  if (read_flags != 0) ::fcntl(fds[0], F_SETFL, read_flags);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

OutputSink KeepFirst(std::string* into, std::size_t limit) {
  return [into, limit](std::string_view piece) {
    into->append(piece.substr(0, limit - std::min(limit, into->size())));
    return Ok();
  };
}

bool ChildExit::Exited() const { return WIFEXITED(wait_status); }
int ChildExit::ExitCode() const { return WEXITSTATUS(wait_status); }
bool ChildExit::Signaled() const { return WIFSIGNALED(wait_status); }
int ChildExit::TermSignal() const { return WTERMSIG(wait_status); }
bool ChildExit::Succeeded() const { return !killed && Exited() && ExitCode() == 0; }

struct ChildProcess::State {
  ChildOptions options;
  pid_t pid = -1;
  bool reaped = false;
  bool abandoned = false;  // left to a reaper, its exit unknown
  UniqueFd pidfd;
  UniqueFd input;            // the text's socket, or the held pipe's write end
  std::string_view pending;  // what of the text is still to be sent
  UniqueFd out;
  UniqueFd err;
  ChildExit exit;

  ~State() {
    if (pid < 0 || reaped || abandoned) return;
    input.Reset();
    if (!options.killable) {
      Abandon();
      return;
    }
    ::kill(-pid, SIGKILL);
    pollfd p{pidfd.get(), POLLIN, 0};
    int ms = static_cast<int>(std::chrono::milliseconds(kKillGrace).count());
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    if (p.revents == 0) {
      Abandon();
      return;
    }
    Reap();
  }

  // Leaves the child to a thread that reaps it whenever it ends.
  void Abandon() {
    ReapInBackground(pid);
    abandoned = true;
  }

  void Reap() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exit.wait_status = status;
    reaped = true;
  }

  // One read from an output pipe into its sink; the pipe is closed at its end. Returns the
  // sink's refusal.
  std::optional<Error> Pump(UniqueFd& fd, const OutputSink& sink, bool deliver) {
    char buf[65536];
    ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n > 0) {
      if (!deliver) return std::nullopt;
      if (Status s = sink(std::string_view(buf, static_cast<size_t>(n))); !s) return s.error();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.Reset();
    }
    return std::nullopt;
  }

  void Send() {
    ssize_t w = ::send(input.get(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
    // A child that stops reading early is its own business; its exit decides.
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) input.Reset();
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const { return state_->pid; }

void ChildProcess::KillGroup() {
  const State& s = *state_;
  if (s.options.killable && !s.reaped && !s.abandoned) ::kill(-s.pid, SIGKILL);
}

void ChildProcess::CloseInput() {
  if (state_->options.hold_input) state_->input.Reset();
}

Result<ChildProcess> ChildProcess::Start(ChildOptions options) {
  if (options.argv.empty()) return Error("start: empty command");
  std::string path = options.argv[0];
  if (options.search_path && path.find('/') == std::string::npos) {
    Result<std::string> found = FindOnPath(path);
    if (!found) return found.error();
    path = std::move(*found);
  }
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return Error::FromErrno("start: open /dev/null", errno);

  auto state = std::make_unique<State>();
  UniqueFd in_child;
  if (!options.input.empty()) {
    // A socket rather than a pipe: a child that stops reading gives EPIPE to a send with
    // MSG_NOSIGNAL instead of SIGPIPE to the whole parent.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return Error::FromErrno("start: socketpair", errno);
    }
    state->input.Reset(sv[0]);
    in_child.Reset(sv[1]);
    ::shutdown(in_child.get(), SHUT_WR);
  } else if (options.hold_input) {
    Result<Pipe> p = MakePipe(0);
    if (!p) return p.error();
    in_child = std::move(p->read);
    state->input = std::move(p->write);
  }
  UniqueFd out_child, err_child;
  if (options.out) {
    Result<Pipe> p = MakePipe(O_NONBLOCK);
    if (!p) return p.error();
    state->out = std::move(p->read);
    out_child = std::move(p->write);
  }
  if (options.err && !options.err_to_out) {
    Result<Pipe> p = MakePipe(O_NONBLOCK);
    if (!p) return p.error();
    state->err = std::move(p->read);
    err_child = std::move(p->write);
  }
  Result<Pipe> exec_error = MakePipe(0);
  if (!exec_error) return exec_error.error();

  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int out_target = out_child ? out_child.get() : null_fd.get();
  const int std_fds[3] = {in_child ? in_child.get() : null_fd.get(), out_target,
                          options.err_to_out ? out_target
                          : err_child        ? err_child.get()
                                             : null_fd.get()};

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Error::FromErrno("start: fork", errno);
  if (pid == 0) {
    ExecChild(path.c_str(), argv.data(), std_fds, options.death_signal, parent,
              exec_error->write.get());
  }
  state->pid = pid;
  exec_error->write.Reset();
  in_child.Reset();
  out_child.Reset();
  err_child.Reset();
  // The child's group exists from here on: setpgid ran before exec, whose outcome this waits for.
  if (int err = ReadExecError(exec_error->read.get()); err != 0) {
    state->Reap();
    return Error::FromErrno("start", err);
  }
  state->pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!state->pidfd) {
    Error failure = Error::FromErrno("start: pidfd_open", errno);
    if (options.killable) {
      ::kill(-pid, SIGKILL);
      state->Reap();
    } else {
      state->Abandon();
    }
    return failure;
  }
  state->options = std::move(options);
  state->pending = state->options.input;
  return ChildProcess(std::move(state));
}

Result<ChildExit> ChildProcess::Wait(const Context& ctx) {
  State& s = *state_;
  if (s.reaped) return s.exit;
  if (s.abandoned) return Error("wait for child: left to the reaper");
  std::optional<Error> failure;
  std::optional<Clock::time_point> give_up;  // set once the group was killed
  auto kill = [&] {
    if (s.options.killable) ::kill(-s.pid, SIGKILL);
    if (!s.options.hold_input) s.input.Reset();
    give_up = Clock::now() + kKillGrace;
  };
  bool exited = false;
  while (!exited) {
    if (!give_up && ctx.Done()) {
      if (s.options.killable) {
        s.exit.killed = true;
        kill();
      } else if (pollfd p{s.pidfd.get(), POLLIN, 0}; ::poll(&p, 1, 0) <= 0) {
        return ctx.Err();  // an unkillable child's exit already there still counts
      }
    }
    pollfd fds[5];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (s.input && !s.pending.empty()) {
      in_slot = static_cast<int>(n);
      fds[n++] = {s.input.get(), POLLOUT, 0};
    }
    if (s.out) {
      out_slot = static_cast<int>(n);
      fds[n++] = {s.out.get(), POLLIN, 0};
    }
    if (s.err) {
      err_slot = static_cast<int>(n);
      fds[n++] = {s.err.get(), POLLIN, 0};
    }
    const int pid_slot = static_cast<int>(n);
    fds[n++] = {s.pidfd.get(), POLLIN, 0};
    if (!give_up) fds[n++] = {ctx.WaitFd(), POLLIN, 0};
    int timeout = -1;
    if (give_up) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*give_up - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("wait for child: poll", errno);
    }
    if (ready == 0 && give_up) {
      // Killed, yet not ended: the reaper takes it, the owner does not wait any longer.
      s.Abandon();
      return failure ? *failure : ctx.Err();
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) s.Send();
    int slots[2] = {out_slot, err_slot};
    UniqueFd* pipes[2] = {&s.out, &s.err};
    const OutputSink* sinks[2] = {&s.options.out, &s.options.err};
    for (int i = 0; i < 2; ++i) {
      if (slots[i] < 0 || fds[slots[i]].revents == 0) continue;
      if (auto refused = s.Pump(*pipes[i], *sinks[i], !failure)) {
        failure = std::move(refused);
        kill();
      }
    }
    exited = fds[pid_slot].revents != 0;
  }
  if (s.options.kill_group_at_exit) KillGroup();
  if (!s.options.hold_input) s.input.Reset();
  // All the child wrote is in the pipes now; a descendant still writing is not waited for.
  UniqueFd* pipes[2] = {&s.out, &s.err};
  const OutputSink* sinks[2] = {&s.options.out, &s.options.err};
  for (int i = 0; i < 2; ++i) {
    while (*pipes[i]) {
      pollfd p{pipes[i]->get(), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      if (auto refused = s.Pump(*pipes[i], *sinks[i], !failure)) failure = std::move(refused);
    }
    pipes[i]->Reset();
  }
  s.Reap();
  if (failure) return *failure;
  return s.exit;
}

Result<ChildExit> RunChild(const Context& ctx, ChildOptions options) {
  Result<ChildProcess> child = ChildProcess::Start(std::move(options));
  if (!child) return child.error();
  return child->Wait(ctx);
}

}  // namespace lumitrove::base
