#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "broker/dispatch.h"
#include "broker/helper_calls.h"
#include "broker/presence.h"
#include "broker/request_loop.h"
#include "broker/secure_store.h"
#include "cmd/lumitrove-broker/options.h"
#include "common/service_settings.h"
#include "net/discovery.h"
#include "updates/root_installer.h"
#include "updates/update_channel.h"
#include "worker/physical_worker.h"

// The program wires the per-user broker's parts together; the update channel comes from
// updates/, which itself builds on the broker's store.
namespace lumitrove::broker {
namespace {

constexpr int kNoDataDirectory = 2;

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The per-user broker on standard input and output; returns the process's exit code.
int RunUserBroker() {
  auto dir = StateDirectory([](const char* name) { return std::getenv(name); });
  if (!dir) return kNoDataDirectory;
  base::Context lifetime = base::Context::Background().WithCancel();
  RequestLoopOptions loop_options;
  // Requests are read while the state opens; only those that need it wait for it. A secret
  // service run is bounded like a request, so a prompt nobody answers ends as unreadable state.
  auto store = SecureStore::OpenInBackground(
      *dir, SystemKeyring(lifetime, loop_options.request_deadline), lifetime);

  broker::ClientOptions client_options;
  client_options.disconnect_on_close = true;
  HelperVpn vpn(client_options);

  PhysicalRequest physical_request = HelperPhysicalRequests();
  PresenceOptions presence_options;
  presence_options.store = store.get();
  presence_options.physical_request = physical_request;
  presence_options.status = [&vpn](const base::Context& ctx) { return StatusSnapshot(vpn, ctx); };
  presence_options.lifetime = lifetime;
  Presence presence(std::move(presence_options));
  std::thread([&presence] { presence.Loop(); }).detach();

  DispatchDeps deps;
  deps.store = store.get();
  deps.vpn = &vpn;
  deps.physical_request = physical_request;
  deps.refresh_presence = [&presence] { presence.StartRefresh(); };
  deps.configure_presence = [&presence](const base::Context& ctx, const std::string&,
                                        std::string_view raw_args) {
    return presence.Configure(ctx, raw_args);
  };
  deps.host_name = HostName;
  deps.network = []() -> base::Result<NetworkFacts> {
    auto found = net::PhysicalContext();
    if (!found.status) return found.status.error();
    return NetworkFacts{found.context.identity, found.context.transport};
  };
  updates::UpdateChannelDeps update{
      .store = store.get(),
      .package_dir = *dir + "/updates",
      .service_host = std::string(kServiceHost),
      .physical_request = deps.physical_request,
      .run_privileged_install = [](const base::Context& ctx, const std::string& package) {
        return updates::RunPrivilegedInstall(ctx, package);
      }};
  deps.update_channel = [&update](const base::Context& ctx, const std::string& method,
                                  std::string_view raw_args) {
    return updates::HandleUpdate(ctx, method, raw_args, update);
  };
  Dispatcher dispatcher(std::move(deps));

  // Named, not a temporary of the call: request tasks still running after the loop has ended
  // go on using it until the process exits.
  const RequestHandler handler = [&dispatcher](const base::Context& ctx, const std::string& channel,
                                               const std::string& method,
                                               std::string_view raw_args) {
    return dispatcher.Handle(ctx, channel, method, raw_args);
  };
  bool clean = ServeRequests(lifetime, handler, loop_options);

  // The cancel also kills a secret service run still going; the offline report waits, within
  // its own deadline, for the opening to end as unreadable, so that run is reaped before exit.
  lifetime.Cancel();
  presence.ReportOffline();
  vpn.Close();
  // Request tasks still running are not awaited: the process ends under them.
  std::_Exit(clean ? 0 : 1);
}

}  // namespace
}  // namespace lumitrove::broker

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
      return lumitrove::worker::RunPhysicalRequestWorker(
          STDIN_FILENO, STDOUT_FILENO, lumitrove::worker::SystemPhysicalWorkerSteps());
    case lumitrove::broker::Mode::kInstaller:
      return lumitrove::updates::RunInstallUpdateMode(choice.source);
  }
  return 1;
}
