#include "helper/elevation/run_helper.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/unique_fd.h"
#include "helper/elevation/authorization.h"
#include "helper/elevation/earlier_run.h"
#include "helper/elevation/peer_examiner.h"
#include "helper/elevation/prepare_listener.h"
#include "helper/elevation/process_confinement.h"
#include "helper/elevation/server.h"

namespace lumitrove::elevation {
namespace {

// Cancels a context on the first SIGINT or SIGTERM; later ones are left pending and have no
// effect. Stops watching when destroyed.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(base::Context on_signal)
      : stop_(base::Context::Background().WithCancel()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    fd_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
    thread_ = std::thread([this, on_signal] {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_.WaitFd(), POLLIN, 0}};
      while (!stop_.Done()) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) {
          on_signal.Cancel();
          return;
        }
      }
    });
  }
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
  ~StopSignalWatcher() {
    stop_.Cancel();
    thread_.join();
  }

 private:
  base::Context stop_;
  base::UniqueFd fd_;
  std::thread thread_;
};

}  // namespace

int RunHelper(const HelperSettings& settings, const NewManagerFunc& new_manager) {
  // Before any thread starts: the examiner is forked off with the capabilities admission needs,
  // and only then does the helper give them up, for itself and for every thread and child it
  // starts later.
  base::Result<std::shared_ptr<ExaminerProcess>> examiner =
      ExaminerProcess::Start(settings.broker_path);
  if (!examiner) {
    base::Log("peer examiner failed: " + examiner.error().text());
    return 2;
  }
  bool isolated = false;
  if (int failed = ConfineHelperProcess(&isolated); failed != 0) {
    base::Log(std::string("confinement failed: ") + std::strerror(failed));
    return 2;
  }
  if (!isolated) base::Log("the kernel has no Landlock: other processes stay reachable");
  base::Result<UnixListener> listener = PrepareListener(settings.socket, SystemLookupGroup);
  if (!listener) {
    base::Log("listener setup failed: " + listener.error().text());
    return 2;
  }
  // Before the first connection is served, so that no session meets a killed run's routes and
  // DNS; and before the line that says the helper is ready.
  tunnel::ExecRunner runner;
  CleanupAfterEarlierRuns(settings.state_root, runner);
  base::Log("listening on " + settings.socket);

  Config config;
  config.state_root = settings.state_root;
  config.broker_path = settings.broker_path;
  config.authorize = PkcheckAuthorize;
  config.new_manager = new_manager;
  config.peer_creds = PeerCredentials;
  config.examiner = (*examiner)->Examiner();

  base::Context ctx = base::Context::Background().WithCancel();
  base::Status served;
  {
    StopSignalWatcher watcher(ctx);
    served = Serve(ctx, *listener, config);
    if (!served) base::Log("serve failed: " + served.error().text());
    base::Log("stopped");
  }
  listener->Close();
  return served ? 0 : 1;
}

}  // namespace lumitrove::elevation
