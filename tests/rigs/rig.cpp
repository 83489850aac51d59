#include "tests/rigs/rig.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/child_process.h"
#include "base/context.h"
#include "base/testing/eventually.h"

namespace lumitrove::rigs {
namespace {

std::string Base36(unsigned long value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Forks a child in its own process group that dies with us, with standard output and error
// sent to out_fd, and executes argv. Returns the child's pid or -1.
pid_t ForkExec(const std::vector<std::string>& argv, int out_fd) {
  std::vector<char*> pointers = ArgvPointers(argv);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(out_fd, STDERR_FILENO);
  ::execvp(pointers[0], pointers.data());
  ::_exit(127);
}

constexpr auto kStopDeadline = std::chrono::seconds(20);

// Reads "+ KIND NAME" (made) and "- KIND NAME" (removed by its owner) lines until the socket ends
// with the test process, then removes what is still listed: the namespaces with everything
// inside them first, then the files and directories, never crossing into a file system mounted
// below one.
constexpr char kWatcherScript[] = R"sh(
declare -A netns paths
while read -r change kind name; do
  case "$change$kind" in
    +netns) netns[$name]=1 ;;
    -netns) unset "netns[$name]" ;;
    +path) paths[$name]=1 ;;
    -path) unset "paths[$name]" ;;
  esac
done
for name in "${!netns[@]}"; do
  for pid in $(ip netns pids "$name" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  ip netns del "$name" 2>/dev/null
done
for name in "${!paths[@]}"; do rm -rf --one-file-system -- "$name"; done
)sh";

// What the rigs of this process made and have not removed yet, told to a watcher that
// outlives the process: a bash, orphaned at once and in a session of its own, so that neither
// a kill of this process's group nor one of its descendants (a test runner's timeout) reaches
// it. It holds the only other end of the socket, so the end of this process, however it comes,
// is the end of its input.
class Watcher {
 public:
  static Watcher& Get() {
    static Watcher watcher;
    return watcher;
  }

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void Made(std::string_view kind, std::string_view name) { Tell('+', kind, name); }
  void Removed(std::string_view kind, std::string_view name) { Tell('-', kind, name); }

 private:
  Watcher() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    std::vector<std::string> argv = {"bash", "-c", kWatcherScript};
    std::vector<char*> pointers = ArgvPointers(argv);
    pid_t child = ::fork();
    if (child == 0) {
      if (::fork() != 0) ::_exit(0);
      ::setsid();
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(fds[0], STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execvp(pointers[0], pointers.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    if (child < 0) {
      ::close(fds[1]);
      return;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    fd_ = fds[1];
  }

  void Tell(char change, std::string_view kind, std::string_view name) {
    std::string line =
        std::string(1, change) + " " + std::string(kind) + " " + std::string(name) + "\n";
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    // A watcher that could not start costs only the clean-up after a crash.
    [[maybe_unused]] ssize_t sent = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
  }

  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace

std::string RigUnavailableReason() {
  if (::geteuid() != 0) return "needs root";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  static const bool kNetnsWorks = [] {
    std::string name = UniqueName("probe");
    bool ok = RunCommand({"ip", "netns", "add", name}).ok();
    if (ok) RunCommand({"ip", "netns", "del", name});
    return ok;
  }();
  if (!kNetnsWorks) return "needs network namespaces (ip netns add failed)";
  return "";
}

std::string UniqueName(std::string_view tag) {
  static std::atomic<unsigned long> counter{0};
  // Process ids come round again (pid_max is often 32768), and a run that was killed leaves its
  // namespaces and control sockets behind under its names: such a name is passed over.
  auto left_behind = [](const std::string& name) {
    for (const std::string& path :
         {"/run/netns/" + name, "/var/run/wireguard/" + name + ".sock", "/sys/class/net/" + name}) {
      if (::access(path.c_str(), F_OK) == 0) return true;
    }
    return false;
  };
  std::string name;
  do {
    name = std::string(tag.substr(0, 5)) + Base36(static_cast<unsigned long>(::getpid())) +
           Base36(counter++);
    name = name.substr(0, 15);
  } while (left_behind(name));
  return name;
}

CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_seconds) {
  CommandResult result;
  base::ChildOptions options;
  options.argv = argv;
  options.search_path = true;
  options.out = [&result](std::string_view piece) {
    result.output.append(piece);
    return base::Ok();
  };
  options.err_to_out = true;
  options.death_signal = SIGKILL;
  const base::Context ctx =
      base::Context::Background().WithTimeout(std::chrono::seconds(timeout_seconds));
  base::Result<base::ChildExit> exit = base::RunChild(ctx, std::move(options));
  if (!exit.ok()) return result;
  if (exit->killed) {
    result.output += "\n[killed after " + std::to_string(timeout_seconds) + " s]";
    return result;
  }
  if (exit->Exited()) result.exit_code = exit->ExitCode();
  return result;
}

CommandResult RunShell(std::string_view script, int timeout_seconds) {
  return RunCommand({"sh", "-c", std::string(script)}, timeout_seconds);
}

std::string MustRunShell(std::string_view script, int timeout_seconds) {
  CommandResult result = RunShell(script, timeout_seconds);
  if (!result.ok()) {
    ADD_FAILURE() << "command failed (" << result.exit_code << "): " << script << "\n"
                  << result.output;
  }
  return result.output;
}

Process Spawn(const std::vector<std::string>& argv) {
  Process process;
  char path[] = "/tmp/rig-log-XXXXXX";
  int log_fd = ::mkostemp(path, O_CLOEXEC);
  if (log_fd < 0) return process;
  process.log_path_ = path;
  Watcher::Get().Made("path", path);
  process.pid_ = ForkExec(argv, log_fd);
  ::close(log_fd);
  return process;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      log_path_(std::exchange(other.log_path_, {})),
      leftovers_(std::exchange(other.leftovers_, {})) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    log_path_ = std::exchange(other.log_path_, {});
    leftovers_ = std::exchange(other.leftovers_, {});
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
  if (pid_ > 0) Stop(SIGKILL);
  if (!log_path_.empty()) {
    ::unlink(log_path_.c_str());
    Watcher::Get().Removed("path", log_path_);
    log_path_.clear();
  }
}

void Process::RemoveWhenGone(std::string path) {
  Watcher::Get().Made("path", path);
  leftovers_.push_back(std::move(path));
  if (pid_ <= 0) Gone();
}

void Process::Gone() {
  pid_ = -1;
  for (const std::string& path : leftovers_) {
    ::unlink(path.c_str());
    Watcher::Get().Removed("path", path);
  }
  leftovers_.clear();
}

bool Process::Running() {
  if (pid_ <= 0) return false;
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    Gone();
    return false;
  }
  return true;
}

int Process::Stop(int signal) {
  if (pid_ <= 0) return status_;
  ::kill(-pid_, signal);
  // A polite signal gets until the kill deadline: a process that tears something down on it (a
  // tunnel, its flows) may take seconds on a loaded machine, and its exit status tells the test
  // whether it did so by itself.
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    return Wait();
  }
  return status_;
}

int Process::Wait() {
  if (pid_ <= 0) return status_;
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  Gone();
  return status_;
}

std::string Process::Output() const {
  std::ifstream in(log_path_);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Process::WaitForOutput(std::string_view text, std::chrono::seconds limit) {
  base::testing::Eventually([&] { return Output().find(text) != std::string::npos || !Running(); },
                            limit);
  return Output().find(text) != std::string::npos;
}

EnterGuard::EnterGuard(EnterGuard&& other) noexcept
    : saved_fd_(std::exchange(other.saved_fd_, -1)) {}

EnterGuard::~EnterGuard() {
  if (saved_fd_ < 0) return;
  if (::setns(saved_fd_, CLONE_NEWNET) != 0) std::abort();  // a thread stuck elsewhere is worse
  ::close(saved_fd_);
}

Netns::Netns(std::string_view tag) : name_(UniqueName(tag)) {
  Watcher::Get().Made("netns", name_);
  rigs::MustRunShell("ip netns add " + name_ + " && ip -n " + name_ + " link set lo up");
}

Netns::~Netns() {
  // Everything started inside goes first, or the namespace would outlive its name.
  CommandResult pids = rigs::RunCommand({"ip", "netns", "pids", name_});
  std::istringstream lines(pids.output);
  for (pid_t pid; lines >> pid;) ::kill(pid, SIGKILL);
  if (rigs::RunCommand({"ip", "netns", "del", name_}).ok()) Watcher::Get().Removed("netns", name_);
}

std::vector<std::string> Netns::Exec(std::vector<std::string> argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

CommandResult Netns::RunCommand(const std::vector<std::string>& argv, int timeout_seconds) const {
  return rigs::RunCommand(Exec(argv), timeout_seconds);
}

CommandResult Netns::RunShell(std::string_view script, int timeout_seconds) const {
  return RunCommand({"sh", "-c", std::string(script)}, timeout_seconds);
}

std::string Netns::MustRunShell(std::string_view script, int timeout_seconds) const {
  CommandResult result = RunShell(script, timeout_seconds);
  if (!result.ok()) {
    ADD_FAILURE() << "command failed in " << name_ << " (" << result.exit_code << "): " << script
                  << "\n"
                  << result.output;
  }
  return result.output;
}

Process Netns::Spawn(const std::vector<std::string>& argv) const { return rigs::Spawn(Exec(argv)); }

EnterGuard Netns::Enter() const {
  int saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (saved < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    ADD_FAILURE() << "cannot enter network namespace " << name_ << ": " << std::strerror(errno);
    if (saved >= 0) ::close(saved);
    saved = -1;
  }
  if (target >= 0) ::close(target);
  return EnterGuard(saved);
}

std::string ConfigurationSocket(std::string_view interface) {
  return "/var/run/wireguard/" + std::string(interface) + ".sock";
}

Process StartTunnelDaemon(const Netns& ns, const std::vector<std::string>& argv,
                          const std::string& interface, int timeout_seconds) {
  Process process = ns.Spawn(argv);
  const std::string path = ConfigurationSocket(interface);
  process.RemoveWhenGone(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // A connection of our own: refused or missing, the socket is left alone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (listening) return process;
    if (!process.Running() || std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << argv.front() << " for " << interface << " never listened on " << path << ": "
                    << process.Output();
      return process;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Process StartWireguardGo(const Netns& ns, const std::string& interface, int timeout_seconds) {
  return StartTunnelDaemon(ns, {"wireguard-go", "-f", interface}, interface, timeout_seconds);
}

void Link(const Netns& a, std::string_view a_interface, const Netns& b,
          std::string_view b_interface) {
  std::string an(a_interface), bn(b_interface);
  MustRunShell("ip link add " + an + " netns " + a.name() + " type veth peer name " + bn +
               " netns " + b.name() + " && ip -n " + a.name() + " link set " + an +
               " up && ip -n " + b.name() + " link set " + bn + " up");
}

TempDir::TempDir() {
  char templ[] = "/tmp/rig-XXXXXX";
  if (::mkdtemp(templ) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = templ;
  Watcher::Get().Made("path", path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  Watcher::Get().Removed("path", path_);
}

}  // namespace lumitrove::rigs
