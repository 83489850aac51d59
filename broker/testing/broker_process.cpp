/*
 * Starts the broker as a child process and talks to it over its standard streams. The constructor
 * forks and keeps one end of each channel; Send and Read exchange frames, Wait reaps the child and
 * remembers its exit code, and the destructor ends the whole process group.
 */
#include "broker/testing/broker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/stream_io.h"
#include "helper/elevation/testing/fake_helper.h"

#ifndef LUMITROVE_BROKER_BINARY
#error "LUMITROVE_BROKER_BINARY must name the broker executable"
#endif

namespace lumitrove::broker::testing {

BrokerProcess::BrokerProcess(const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& wrapper,
                             const std::vector<std::string>& args, const std::string& program) {
  // Index 0 stays with the test and index 1 goes to the child. All are close-on-exec; the copies
  // dup2 makes on 0, 1 and 2 are not, so they survive the exec.
  int in[2];
  int out[2];
  int err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    std::perror("broker process: no descriptors for the broker");
    std::abort();
  }
  std::vector<std::string> argv = wrapper;
  argv.push_back(program.empty() ? std::string(LUMITROVE_BROKER_BINARY) : program);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    // A group of its own, so that whatever a wrapper starts (a bus, a keyring, a display) goes
    // with it.
    ::setpgid(0, 0);
    ::dup2(in[1], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::clearenv();
    // The environment was cleared, so the child sees just this map, and execvp looks for the
    // command in the PATH given here.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  // Both sides set the group, so that it exists whichever runs first.
  ::setpgid(pid_, pid_);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[0];
  out_ = out[0];
  err_ = err[0];
}

BrokerProcess::~BrokerProcess() {
  // After a failed fork pid_ is -1, and negating it would signal process 1.
  if (pid_ > 0) {
    // Asked to end first, so that servers in the group (a session bus, a display) remove the
    // files they made; whatever is still there after a grace is killed.
    ::kill(-pid_, SIGTERM);
    // Signal 0 only probes whether the group still has members. Wait(0) reaps the leader
    // meanwhile, since a zombie would keep the group alive for the full 5 seconds.
    for (int waited_ms = 0; waited_ms < 5000 && ::kill(-pid_, 0) == 0; waited_ms += 10) {
      (void)Wait(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    if (!exited_) ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void BrokerProcess::Send(const std::string& body) { elevation::testing::WriteFrameBody(in_, body); }

void BrokerProcess::SendRaw(const std::string& bytes) {
  (void)base::WriteAll(in_, bytes, base::Context::Background());
}

std::optional<std::string> BrokerProcess::Read(int timeout_ms) {
  pollfd p{out_, POLLIN, 0};
  // The time-out covers the wait for the first bytes, not the reading of the frame after them.
  if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  return elevation::testing::ReadFrameBody(out_);
}

// Takes the next frame, so earlier replies must have been read first.
std::optional<std::string> BrokerProcess::Ask(const std::string& body) {
  Send(body);
  return Read();
}

// Shuts down one direction; replies can still be read.
void BrokerProcess::CloseInput() { ::shutdown(in_, SHUT_WR); }

int BrokerProcess::Wait(int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    int status = 0;
    // Tried before the deadline is checked, so a time-out of 0 still reaps a child that has
    // exited.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

std::string BrokerProcess::Stderr() {
  char buf[4096];
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
  // Takes what is in the pipe now and adds it to earlier text; call it after Wait to include
  // output written up to the exit.
  for (;;) {
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) break;
    err_text_.append(buf, static_cast<size_t>(n));
  }
  return err_text_;
}

}  // namespace lumitrove::broker::testing
