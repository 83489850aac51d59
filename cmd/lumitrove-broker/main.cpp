#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/lumitrove-broker/options.h"
#include "cmd/lumitrove-broker/physical_worker.h"
#include "cmd/lumitrove-broker/root_installer.h"
#include "cmd/lumitrove-broker/user_broker.h"

int main(int argc, char** argv) {
  // Writes to a peer that has gone must fail as errors, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto choice = lumitrove::broker::ChooseMode(args, ::geteuid());
  if (choice.exit_code) return *choice.exit_code;
  switch (choice.mode) {
    case lumitrove::broker::Mode::kUserBroker:
      return lumitrove::broker::RunUserBroker();
    case lumitrove::broker::Mode::kPhysicalWorker:
      return lumitrove::broker::runPhysicalRequestWorker(
          STDIN_FILENO, STDOUT_FILENO, lumitrove::broker::SystemPhysicalWorkerSteps());
    case lumitrove::broker::Mode::kInstaller:
      return lumitrove::broker::RunInstallUpdateMode(choice.source);
  }
  return 1;
}
