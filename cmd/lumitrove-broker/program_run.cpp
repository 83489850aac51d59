/*
 * Runs a child program to its end, feeding it input and collecting both of its output streams.
 * RunProgram makes three pipes, spawns the child, closes the child's ends in the parent, lets
 * Exchange move the bytes, then reaps the child. Exchange serves all the pipes from one poll loop,
 * because sending the whole input first, or draining one output before the other, could leave
 * parent and child each waiting on a full pipe.
 */
#include "cmd/lumitrove-broker/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/unique_fd.h"

extern char** environ;

namespace lumitrove::broker {
namespace {

using base::Error;
using base::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

base::Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec keeps the original descriptors out of spawned programs; a stray inherited write
  // end would hold a stream open and delay its end. The dup2 copies made for the child do not
  // carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A child that exits without reading its input must not kill us with SIGPIPE: the signal is
// blocked on this thread for the write and a pending one is taken back before unblocking.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only;
  sigset_t old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    // The zero timeout takes a signal only if one is already pending. When SIGPIPE is ignored
    // there is none, and an unlimited wait would hang.
    timespec zero{};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls may overwrite errno, which Exchange inspects after a failed write.
  errno = saved;
  return n;
}

// Moves bytes between the child and us until both output streams end. Writing stops quietly
// when the child closes its standard input early.
void Exchange(UniqueFd in, UniqueFd out, UniqueFd err, const std::string& input,
              ProgramOutcome& outcome) {
  size_t written = 0;
  // With nothing to send, closing at once gives the child end of file on its input.
  if (input.empty()) in.Reset();
  // A non-blocking write takes what fits in the pipe and returns, so the loop can go on draining
  // the outputs.
  if (in) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  char buf[4096];
  while (out || err) {
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts, not just POLLOUT: once the reader has gone, the write fails with EPIPE and
    // the pipe is closed below.
    if (fds[2].revents != 0) {
      ssize_t n = WriteWithoutSigpipe(in.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Closing after the last byte tells the child its input is complete. EAGAIN and EINTR keep
      // the pipe for another round.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.Reset();
    }
    UniqueFd* streams[2] = {&out, &err};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    for (int i = 0; i < 2; ++i) {
      // A hang-up may arrive without POLLIN, and only a read returning 0 confirms the end.
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(streams[i]->get(), buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i]->Reset();
      }
    }
  }
}

}  // namespace

base::Result<ProgramOutcome> RunProgram(const std::string& name,
                                        const std::vector<std::string>& args,
                                        const std::string& input) {
  auto in = MakePipe();
  auto out = MakePipe();
  auto err = MakePipe();
  if (!in) return in.error();
  if (!out) return out.error();
  if (!err) return err.error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  // A parent that ignores SIGPIPE must not hand that to the child.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the signal set above has no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return Error::FromErrno("start " + name, rc);

  in->read.Reset();
  // The parent's copies of the write ends must be closed before Exchange, or the outputs would
  // never reach end of file.
  out->write.Reset();
  err->write.Reset();
  ProgramOutcome outcome;
  Exchange(std::move(in->write), std::move(out->read), std::move(err->read), input, outcome);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::FromErrno("wait " + name, errno);
  }
  outcome.exited = WIFEXITED(status);
  outcome.exit_status = outcome.exited ? WEXITSTATUS(status) : 0;
  return outcome;
}

}  // namespace lumitrove::broker
