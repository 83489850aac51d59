#include "broker/user_broker.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

#include "broker/dispatch.h"
#include "broker/helper_calls.h"
#include "broker/presence.h"
#include "broker/request_loop.h"
#include "broker/secure_store.h"
#include "broker/service_settings.h"
#include "net/discovery.h"
#include "updates/update_channel.h"

namespace lumitrove::broker {
namespace {

constexpr int kNoDataDirectory = 2;

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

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

}  // namespace lumitrove::broker
