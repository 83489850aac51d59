/*
 * Runs a program to its end under a time limit, feeding it optional input and gathering its output
 * for the error text. RunCommand prepares the descriptors, spawns the program in its own process
 * group, and then drives input, output, exit and cancellation from one poll loop. Success means
 * exit status 0 without a kill; other endings become an error with the command line, the cause and
 * the start of the output. Child owns the process, so a return in the middle of the loop still
 * kills and reaps it.
 */
#include "internal/tunnel/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/base/unique_fd.h"

extern char** environ;

namespace lumitrove::tunnel {

using base::Error;
using base::Status;
using base::UniqueFd;

namespace {

constexpr std::size_t kOutputShown = 512;
// Output past this is not kept; only the first 512 bytes of it are ever shown.
constexpr std::size_t kOutputKept = 64 * 1024;

std::string TrimSpace(std::string_view text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  return line;
}

// Exit code 1 gives "exit status 1", and death by SIGKILL gives "signal: killed" on glibc.
std::string WaitCause(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "signal: " + name;
  }
  return "wait status " + std::to_string(status);
}

Error CommandError(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cause, std::string_view output) {
  // Trimmed before the cut, so leading blank lines do not use up the 512 bytes.
  std::string shown = TrimSpace(output);
  if (shown.size() > kOutputShown) shown.resize(kOutputShown);
  return Error(CommandLine(program, args) + ": " + cause + ": " + shown);
}

// A started program in its own process group; the group is killed and the program reaped if the
// owner goes away first.
class Child {
 public:
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) {
      Kill();
      Reap();
    }
  }
  int pidfd() const { return pidfd_.get(); }
  // A negative pid addresses the whole process group, which also reaches the program's own
  // children that stayed in it. It relies on the spawn making the group ID equal to the pid.
  void Kill() { ::kill(-pid_, SIGKILL); }
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be given to another process, so the destructor must not signal it
    // again.
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int PollTimeoutMs(const base::Context& ctx) {
  auto remaining = ctx.Remaining();
  if (!remaining) return -1;
  // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a zero timeout. The cap of
  // 60 seconds is harmless, as the loop simply polls again.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*remaining).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

}  // namespace

Status RunCommand(const base::Context& parent, std::string_view input, const std::string& program,
                  const std::vector<std::string>& args) {
  const base::Context ctx = parent.WithTimeout(kCommandTimeLimit);
  auto start_error = [&](std::string_view what, int err) {
    return CommandError(program, args, std::string(what) + ": " + std::strerror(err), {});
  };

  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return start_error("open /dev/null", errno);
  UniqueFd null_in(null_fd);
  // Input goes through a socket so that a program that stops reading gives EPIPE to a send with
  // MSG_NOSIGNAL rather than SIGPIPE to the whole helper.
  UniqueFd in_parent, in_child;
  // Without input the program reads /dev/null and sees the end of input at once.
  if (!input.empty()) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return start_error("socketpair", errno);
    }
    in_parent.Reset(sv[0]);
    in_child.Reset(sv[1]);
    ::shutdown(in_child.get(), SHUT_WR);
    ::fcntl(in_parent.get(), F_SETFL, O_NONBLOCK);
  }
  int out[2];
  // Only the parent's end stays non-blocking. The child's end is switched back below, since
  // ordinary programs do not expect EAGAIN when writing output.
  if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return start_error("pipe", errno);
  UniqueFd out_parent(out[0]), out_child(out[1]);
  ::fcntl(out_child.get(), F_SETFL, 0);

  SpawnAttributes spawn;
  // dup2 clears close-on-exec on the copies, so the program gets these as 0, 1 and 2 while the
  // originals close on exec.
  posix_spawn_file_actions_adddup2(&spawn.actions, in_child ? in_child.get() : null_in.get(), 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_child.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_child.get(), 2);
  sigset_t none;
  sigemptyset(&none);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // program.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  posix_spawnattr_setpgroup(&spawn.attr, 0);
  posix_spawnattr_setflags(&spawn.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number itself rather than setting errno.
  if (int err =
          ::posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ);
      err != 0) {
    return start_error("start", err);
  }
  // The pidfd becomes readable when the program exits, which lets poll wait for the exit together
  // with the pipes.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Child child(pid, std::move(pidfd));
  // The parent's copies of the child's ends must go; while it held the write end, the output pipe
  // would never report its end.
  in_child.Reset();
  out_child.Reset();
  if (child.pidfd() < 0) return start_error("pidfd_open", errno);

  std::string output;
  std::size_t input_sent = 0;
  bool output_open = true;
  bool exited = false;
  bool killed = false;
  // Both conditions are needed: output can remain after the exit, and a program can close its
  // output and run on. A descendant that holds the output open keeps the loop going until it ends
  // or the time limit kills the group.
  while (output_open || !exited) {
    pollfd fds[4];
    int n = 0;
    // Slots are numbered afresh each round because finished sources are left out; -1 marks one
    // that is absent.
    const int out_slot = output_open ? n : -1;
    if (output_open) fds[n++] = {out_parent.get(), POLLIN, 0};
    const int in_slot = in_parent ? n : -1;
    if (in_parent) fds[n++] = {in_parent.get(), POLLOUT, 0};
    const int pid_slot = !exited ? n : -1;
    if (!exited) fds[n++] = {child.pidfd(), POLLIN, 0};
    const int ctx_slot = !killed ? n : -1;
    if (!killed) fds[n++] = {ctx.WaitFd(), POLLIN, 0};
    int ready = ::poll(fds, n, killed ? -1 : PollTimeoutMs(ctx));
    if (ready < 0 && errno != EINTR) return start_error("poll", errno);
    // Kills once, and then goes on looping to drain the output and see the exit. The context is no
    // longer polled after that, as its descriptor could stay ready and make the loop spin.
    if (!killed && (ctx.Done() || (ctx_slot >= 0 && fds[ctx_slot].revents != 0))) {
      child.Kill();
      killed = true;
    }
    if (ready <= 0) continue;
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      char buffer[4096];
      ssize_t got = ::read(out_parent.get(), buffer, sizeof(buffer));
      if (got > 0) {
        // With 65000 bytes kept and 4096 read, only 536 are added. Reading continues past the
        // limit so that the program does not block on a full pipe.
        std::size_t keep =
            std::min<std::size_t>(got, kOutputKept - std::min(kOutputKept, output.size()));
        output.append(buffer, keep);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        output_open = false;
      }
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t sent = ::send(in_parent.get(), input.data() + input_sent, input.size() - input_sent,
                            MSG_NOSIGNAL);
      if (sent > 0) input_sent += static_cast<std::size_t>(sent);
      // A program that stops reading early closes only the input here; its exit status still
      // decides the result.
      if ((sent < 0 && errno != EAGAIN && errno != EINTR) || input_sent == input.size()) {
        in_parent.Reset();  // the program sees the end of its input
      }
    }
    // Only noted here. The status is collected by Reap after the loop, when the output has been
    // read to its end.
    if (pid_slot >= 0 && fds[pid_slot].revents != 0) exited = true;
  }
  const int status = child.Reap();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !killed) return base::Ok();
  return CommandError(program, args, WaitCause(status), output);
}

}  // namespace lumitrove::tunnel
