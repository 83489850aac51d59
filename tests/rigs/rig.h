#pragma once

// Test rigs built from network namespaces. Every name is unique to the process, so rigs of
// parallel tests never meet, and every owner removes what it made when it goes away, also when
// the test fails half-way. Should the process die before its owners can (killed at a test's
// timeout, ended by a sanitizer's report), a watcher it started removes the namespaces,
// configuration sockets and temporary files they had not removed yet.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"

namespace lumitrove::rigs {

// Why a rig cannot run on this machine (not root, no /dev/net/tun, no `ip netns`), or an empty
// text when it can.
std::string RigUnavailableReason();

// Skips the current test, reported as skipped, where rigs cannot run.
#define LUMITROVE_REQUIRE_RIG()                                                    \
  do {                                                                             \
    if (std::string why = ::lumitrove::rigs::RigUnavailableReason(); !why.empty()) \
      GTEST_SKIP() << why;                                                         \
  } while (0)

// A name of at most 15 bytes (an interface name's limit) made of the tag's first five
// characters, the process id and a counter: "tag" + base-36 pid + base-36 count. Names that a
// dead process of the same id left behind (a namespace, a wireguard control socket, a host
// interface) are skipped.
std::string UniqueName(std::string_view tag);

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not run or was killed
  std::string output;  // standard output and standard error together
  bool ok() const { return exit_code == 0; }
};

// Runs a program (searched on PATH) to completion, killing it after timeout_seconds.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_seconds = 30);
// Runs a shell script with sh -c.
CommandResult RunShell(std::string_view script, int timeout_seconds = 30);
// Runs a shell script and records a test failure with its output if it fails.
std::string MustRunShell(std::string_view script, int timeout_seconds = 30);

// A background process in its own process group. Destroying the owner kills the group.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  bool Running();
  // Signals the whole group and waits for the process, killing the group if it is still there
  // after 20 seconds; returns its wait status.
  int Stop(int signal = SIGTERM);
  // Waits for the process to exit by itself; returns its wait status.
  int Wait();
  // What it wrote to standard output and standard error so far.
  std::string Output() const;
  // Waits until the output holds `text` or the process has ended; whether it holds it.
  bool WaitForOutput(std::string_view text, std::chrono::seconds limit = base::testing::kPatience);
  // A file that the process removes itself when asked to stop but leaves behind when killed
  // (a tunnel daemon's configuration socket): removed as soon as the process is known gone.
  void RemoveWhenGone(std::string path);

 private:
  friend Process Spawn(const std::vector<std::string>& argv);
  // The process was waited for: what it may have left behind goes.
  void Gone();
  void Release();

  pid_t pid_ = -1;
  int status_ = 0;
  std::string log_path_;
  std::vector<std::string> leftovers_;
};

// Starts a program (searched on PATH) in the background. It dies with the test process.
Process Spawn(const std::vector<std::string>& argv);

// Moves the calling thread into a network namespace until destroyed. Threads and sockets that
// the thread creates meanwhile belong to that namespace.
class EnterGuard {
 public:
  EnterGuard(EnterGuard&& other) noexcept;
  EnterGuard(const EnterGuard&) = delete;
  EnterGuard& operator=(const EnterGuard&) = delete;
  EnterGuard& operator=(EnterGuard&&) = delete;
  ~EnterGuard();

 private:
  friend class Netns;
  explicit EnterGuard(int saved_fd) : saved_fd_(saved_fd) {}
  int saved_fd_ = -1;
};

// A named network namespace (`ip netns add`) with its loopback up. Destroying it kills every
// process inside and deletes it.
class Netns {
 public:
  explicit Netns(std::string_view tag);
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  ~Netns();

  const std::string& name() const { return name_; }
  // The argument vector prefix that runs a program inside: {"ip", "netns", "exec", name}.
  std::vector<std::string> Exec(std::vector<std::string> argv) const;

  CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_seconds = 30) const;
  CommandResult RunShell(std::string_view script, int timeout_seconds = 30) const;
  std::string MustRunShell(std::string_view script, int timeout_seconds = 30) const;
  Process Spawn(const std::vector<std::string>& argv) const;
  [[nodiscard]] EnterGuard Enter() const;

 private:
  std::string name_;
};

// Where a tunnel daemon serves the configuration of `interface` to the standard `wg` tool: a
// path on the host, whatever network namespace the daemon runs in.
std::string ConfigurationSocket(std::string_view interface);

// Starts a tunnel daemon (argv, which makes `interface`) inside ns and waits until its
// configuration socket accepts connections (a test failure after timeout_seconds). Only then may
// `wg` be run: a `wg` that finds the socket bound but not yet listening deletes it, and the
// daemon can no longer be configured. The socket goes with the daemon, however it ends.
Process StartTunnelDaemon(const Netns& ns, const std::vector<std::string>& argv,
                          const std::string& interface, int timeout_seconds = 30);

// Debian's wireguard-go in the foreground for a new interface inside ns, as StartTunnelDaemon.
Process StartWireguardGo(const Netns& ns, const std::string& interface, int timeout_seconds = 30);

// Connects two namespaces with a veth pair whose ends carry the given interface names, both up.
void Link(const Netns& a, std::string_view a_interface, const Netns& b,
          std::string_view b_interface);

// A fresh directory under /tmp, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace lumitrove::rigs
