#pragma once

// Runs the broker executable as the desktop host does: socket pairs as standard input and
// output, and standard error captured so a test can check that nothing was written there. The
// broker (or its wrapper) runs in a process group of its own, killed whole when the object goes.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumitrove::broker::testing {

class BrokerProcess {
 public:
  // `wrapper` is prepended to the command line (for example a namespace launcher); `program`
  // is the broker executable run, the one built here when empty.
  BrokerProcess(const std::map<std::string, std::string>& env,
                const std::vector<std::string>& wrapper = {},
                const std::vector<std::string>& args = {"--stdio"},
                const std::string& program = "");
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  void Send(const std::string& body);
  void SendRaw(const std::string& bytes);
  // The next reply body, or nullopt at the end of the output or after the time-out (by default
  // what a machine whose every core is busy needs to start a broker and its secret service).
  std::optional<std::string> Read(int timeout_ms = 90'000);
  // Sends one request and reads one reply.
  std::optional<std::string> Ask(const std::string& body);
  void CloseInput();
  // Waits for the exit; the exit code, or -1 after a signal or time-out.
  int Wait(int timeout_ms = 90'000);
  std::string Stderr();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string err_text_;
  bool exited_ = false;
  int exit_code_ = -1;
};

}  // namespace lumitrove::broker::testing
