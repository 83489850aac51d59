#pragma once

// A private desktop session for window tests: an Xvfb display and a D-Bus session bus of the
// test's own, both ended with the object.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumitrove::desktop::testing {

class XSession {
 public:
  // nullopt when no Xvfb or dbus-daemon can be started here. `screen` is the display's one
  // screen, WIDTHxHEIGHTxDEPTH. What the servers print goes to `log` (appended), or to
  // /dev/null when it is empty.
  static std::optional<XSession> Start(const std::string& screen = "1280x1024x24",
                                       const std::filesystem::path& log = {});
  XSession(XSession&& other) noexcept;
  XSession& operator=(XSession&&) = delete;
  ~XSession();

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  // Which of the two servers has ended before the session, and how: a line each; "" while
  // both run.
  std::string EndedServers();

 private:
  XSession() = default;

  pid_t xvfb_ = -1;
  pid_t dbus_ = -1;
  std::string display_;
  std::string bus_address_;
};

// A started program whose standard output and error are appended to `log`, or go to /dev/null
// when it is empty.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& log = {});
  Program(Program&& other) noexcept;
  Program& operator=(Program&&) = delete;
  // Kills a program still running.
  ~Program();

  pid_t pid() const { return pid_; }
  // Waits at most `timeout_ms`; the exit code, or nullopt if it did not end in time (or died
  // of a signal).
  std::optional<int> Wait(int timeout_ms);
  // How the program ended ("exited with status 1", "killed by signal 6"), looked at without
  // reaping it; nullopt while it runs.
  std::optional<std::string> HowItEnded() const;
  void Signal(int signo) const;

 private:
  pid_t pid_ = -1;
};

// Asks the top-level client window `window` (an id as xdotool prints it) on `display` to close,
// the way a window manager's close button does: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW, sent to the window itself. False when the display cannot be opened, the id
// does not read, or the window does not take part in that protocol.
bool CloseLikeWindowManager(const std::string& display, const std::string& window);

// Removes a test's directory tree. The host's broker, killed with the host, may still be
// writing there for a moment; the removal is tried again until it succeeds, for at most 10 s.
void RemoveTree(const std::filesystem::path& dir);

// Runs a command to its end (at most 10 s) and returns its standard output.
std::string Output(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env);

}  // namespace lumitrove::desktop::testing
