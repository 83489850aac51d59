// Test-only: connects a tunnel with a scripted engine in the namespace it is started in, prints
// "connected" and waits to be killed, leaving the tunnel's network configuration behind.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "helper/tunnel/manager.h"
#include "helper/tunnel/testing/scripted_engine.h"
#include "helper/tunnel/testing/tunnel_rig.h"

int main(int argc, char** argv) {
  using namespace lumitrove::tunnel;
  if (argc != 3) return 2;
  ManagerOptions options;
  options.new_engine = lumitrove::tunnel::testing::ScriptedEngineFactory(
      std::make_shared<lumitrove::tunnel::testing::EngineScript>());
  Manager manager(argv[1], static_cast<std::uint32_t>(std::stoul(argv[2])), std::move(options));
  lumitrove::base::Result<StatusRecord> status =
      manager.Connect(lumitrove::base::Context(), lumitrove::tunnel::testing::RigConnectArgs());
  if (!status.ok()) return 1;
  std::printf("%s\n", std::string(StageName(status->stage)).c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
