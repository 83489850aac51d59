// lumitrove-helper: the root service that owns the tunnel and admits the installed broker.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cmd/lumitrove-helper/options.h"
#include "helper/elevation/manager_adapter.h"
#include "helper/elevation/run_helper.h"
#include "helper/tunnel/default_engine.h"

int main(int argc, char** argv) {
  using namespace lumitrove;
  base::SetLogSink(base::StderrLogSink("lumitrove-helper"));

  // Stop signals are taken from a signalfd by one thread; every thread started later
  // inherits the mask, so none of them is interrupted. Root workers get a clean mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  base::Result<helper::Options> options =
      helper::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return 2;
  if (options->help) return 0;
  if (::geteuid() != 0) return 2;
  tunnel::ManagerOptions manager_options;
  manager_options.new_engine = tunnel::DefaultEngine;
  return elevation::RunHelper({options->socket, options->state_root, options->broker_path},
                              elevation::NewTunnelManagers(std::move(manager_options)));
}
