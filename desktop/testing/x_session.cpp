#include "desktop/testing/x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/stream_io.h"

// Last: Xlib defines macros (Status, Bool, None) that would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace lumitrove::desktop::testing {
namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Starts argv with /dev/null as standard input, `out_fd` as standard output (or, when it is -1,
// the file `log` appended to, or /dev/null when that is empty), and error going to `log` or
// /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int out_fd, const std::filesystem::path& log = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string error_file = log.empty() ? "/dev/null" : log.string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs = Environment(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// What a child writes on fd until it ends its output or, with first_line_only, has written a
// newline; at most 10 s in all.
std::string ReadChildOutput(int fd, bool first_line_only) {
  const base::Context ctx = base::Context().WithTimeout(std::chrono::seconds(10));
  std::string out;
  char buffer[4096];
  while (!first_line_only || out.find('\n') == std::string::npos) {
    base::Result<size_t> n = base::ReadSome(fd, buffer, sizeof buffer, ctx);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

std::optional<std::string> FirstLine(int fd) {
  const std::string out = ReadChildOutput(fd, /*first_line_only=*/true);
  const size_t newline = out.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  return out.substr(0, newline);
}

void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A server asked to end removes what it made (Xvfb its display's lock file and socket,
// dbus-daemon its socket file); killed outright it cannot. One that ignores the request for
// long is killed all the same.
void StopServer(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int waited_ms = 0; waited_ms < 10'000; waited_ms += 10) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  KillAndReap(pid);
}

// Starts a server that prints one line when it is ready; the process and that line.
// Its standard error goes to `log`.
std::optional<std::pair<pid_t, std::string>> StartAndRead(const std::vector<std::string>& argv,
                                                          const std::filesystem::path& log) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = Spawn(argv, {}, pipe_fds[1], log);
  ::close(pipe_fds[1]);
  std::optional<std::string> line;
  if (pid > 0) line = FirstLine(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (!line || line->empty()) {
    StopServer(pid);
    return std::nullopt;
  }
  return std::make_pair(pid, *line);
}

}  // namespace

std::optional<XSession> XSession::Start(const std::string& screen,
                                        const std::filesystem::path& log) {
  // An X server resets whenever its last client leaves, and a reset closes every connection
  // that has not finished its setup: a program still opening the display while a probe such as
  // xdotool comes and goes would be cut off and fail to open it. A desktop's server never
  // resets while its session lasts; neither does the session's.
  auto xvfb = StartAndRead(
      {"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"}, log);
  if (!xvfb) return std::nullopt;
  XSession session;
  session.xvfb_ = xvfb->first;
  session.display_ = ":" + xvfb->second;
  auto dbus = StartAndRead({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, log);
  if (!dbus) return std::nullopt;
  session.dbus_ = dbus->first;
  session.bus_address_ = dbus->second;
  return session;
}

XSession::XSession(XSession&& other) noexcept
    : xvfb_(std::exchange(other.xvfb_, -1)),
      dbus_(std::exchange(other.dbus_, -1)),
      display_(std::move(other.display_)),
      bus_address_(std::move(other.bus_address_)) {}

std::string XSession::EndedServers() {
  std::string ended;
  for (auto [pid, name] : {std::pair{&xvfb_, "the X server"}, {&dbus_, "the session bus"}}) {
    int status = 0;
    if (*pid <= 0 || ::waitpid(*pid, &status, WNOHANG) != *pid) continue;
    *pid = -1;
    ended += std::string(name) + " ended " +
             (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                  : "with status " + std::to_string(WEXITSTATUS(status))) +
             "\n";
  }
  return ended;
}

XSession::~XSession() {
  StopServer(dbus_);
  // A bus asked to end before it has set up its signal handling dies without removing its
  // socket file, whose name is the session's own.
  constexpr std::string_view kPathKey = "unix:path=";
  if (dbus_ > 0 && bus_address_.rfind(kPathKey, 0) == 0) {
    const std::string_view rest = std::string_view(bus_address_).substr(kPathKey.size());
    ::unlink(std::string(rest.substr(0, rest.find(','))).c_str());
  }
  StopServer(xvfb_);
}

Program::Program(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& log)
    : pid_(Spawn(argv, env, -1, log)) {}

Program::Program(Program&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Program::~Program() { KillAndReap(pid_); }

std::optional<int> Program::Wait(int timeout_ms) {
  if (pid_ <= 0) return std::nullopt;
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<std::string> Program::HowItEnded() const {
  if (pid_ <= 0) return "ended and was waited for";
  siginfo_t info{};
  if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
    return std::nullopt;
  }
  return info.si_code == CLD_EXITED ? "exited with status " + std::to_string(info.si_status)
                                    : "killed by signal " + std::to_string(info.si_status);
}

void Program::Signal(int signo) const {
  if (pid_ > 0) ::kill(pid_, signo);
}

bool CloseLikeWindowManager(const std::string& display, const std::string& window) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(window.c_str(), &end, 0);
  if (window.empty() || *end != '\0') return false;
  std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), &XCloseDisplay);
  if (!x) return false;
  const Atom protocols = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(x.get(), "WM_DELETE_WINDOW", False);

  // A window manager sends the message only to a client that lists it among its protocols.
  Atom* listed = nullptr;
  int count = 0;
  bool takes_it = false;
  if (XGetWMProtocols(x.get(), id, &listed, &count) != 0) {
    for (int i = 0; i < count; ++i) takes_it = takes_it || listed[i] == delete_window;
    XFree(listed);
  }
  if (!takes_it) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(delete_window);
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x.get(), id, False, NoEventMask, &event) != 0;
  XSync(x.get(), False);
  return sent;
}

void RemoveTree(const std::filesystem::path& dir) {
  std::error_code error;
  for (int waited_ms = 0; waited_ms < 10'000; waited_ms += 20) {
    std::filesystem::remove_all(dir, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::remove_all(dir);
}

std::string Output(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "";
  pid_t pid = Spawn(argv, env, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string out = ReadChildOutput(pipe_fds[0], /*first_line_only=*/false);
  ::close(pipe_fds[0]);
  KillAndReap(pid);
  return out;
}

}  // namespace lumitrove::desktop::testing
