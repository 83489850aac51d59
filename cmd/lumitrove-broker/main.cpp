#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "broker/user_broker.h"
#include "cmd/lumitrove-broker/options.h"
#include "updates/root_installer.h"
#include "worker/physical_worker.h"

int main(int argc, char** argv) {
  // Writes to a peer that has gone must fail as errors, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  lumitrove::base::SetLogSink(lumitrove::base::StderrLogSink("lumitrove-broker"));
  std::vector<std::string> args(argv + 1, argv + argc);
  auto choice = lumitrove::broker::ChooseMode(args, ::geteuid());
  if (choice.exit_code) return *choice.exit_code;
  switch (choice.mode) {
    case lumitrove::broker::Mode::kUserBroker:
      return lumitrove::broker::RunUserBroker();
    case lumitrove::broker::Mode::kPhysicalWorker:
      return lumitrove::worker::runPhysicalRequestWorker(
          STDIN_FILENO, STDOUT_FILENO, lumitrove::worker::SystemPhysicalWorkerSteps());
    case lumitrove::broker::Mode::kInstaller:
      return lumitrove::updates::RunInstallUpdateMode(choice.source);
  }
  return 1;
}
