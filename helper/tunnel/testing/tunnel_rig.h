#pragma once

// Test-only: a client namespace whose uplink "up0" (10.77.0.2/24, default route via 10.77.0.1)
// leads to a server namespace, real `ip` and `nft`, and a recording fake `resolvectl` first on
// PATH (there is no systemd-resolved here). Shared by the rig tests and the benchmark.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "helper/tunnel/manager.h"
#include "helper/tunnel/state_files.h"
#include "helper/tunnel/testing/scripted_engine.h"
#include "tests/rigs/rig.h"

namespace lumitrove::tunnel::testing {

class TunnelRig {
 public:
  TunnelRig() : client_("tcl"), server_("tsv"), state_dir_(dir_.File("state")) {
    rigs::Link(client_, "up0", server_, "dn0");
    client_.MustRunShell(
        "ip addr add 10.77.0.2/24 dev up0 && ip route add default via 10.77.0.1 dev up0");
    server_.MustRunShell("ip addr add 10.77.0.1/24 dev dn0");
    const std::string bin = dir_.File("bin");
    rigs::MustRunShell("mkdir -p " + bin);
    {
      std::ofstream fake(bin + "/resolvectl");
      fake << "#!/bin/sh\necho \"$*\" >> " << ResolvectlLog() << "\n";
    }
    rigs::MustRunShell("chmod 755 " + bin + "/resolvectl && : > " + ResolvectlLog());
    old_path_ = std::getenv("PATH");
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
  }
  ~TunnelRig() { setenv("PATH", old_path_.c_str(), 1); }

  // A second uplink "up1" (10.78.0.2/24 to 10.78.0.1 in the server namespace), without a
  // default route until SwitchDefaultRoute moves it there.
  void AddSecondUplink() {
    rigs::Link(client_, "up1", server_, "dn1");
    client_.MustRunShell("ip addr add 10.78.0.2/24 dev up1");
    server_.MustRunShell("ip addr add 10.78.0.1/24 dev dn1");
  }
  void SwitchDefaultRoute(bool second) {
    client_.MustRunShell(second ? "ip route replace default via 10.78.0.1 dev up1"
                                : "ip route replace default via 10.77.0.1 dev up0");
  }

  const rigs::Netns& client() const { return client_; }
  const rigs::Netns& server() const { return server_; }
  const std::string& state_dir() const { return state_dir_; }
  std::string ResolvectlLog() const { return dir_.File("resolvectl.log"); }
  std::string ResolvectlCalls() const {
    std::ifstream in(ResolvectlLog());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Output of a shell script run in the client namespace.
  std::string InClient(const std::string& script) const { return client_.RunShell(script).output; }

  // Options for a manager that runs inside the client namespace: real commands, real TUN, real
  // discovery; only the engine is scripted.
  ManagerOptions Options(std::shared_ptr<EngineScript> script) const {
    ManagerOptions o;
    o.new_engine = ScriptedEngineFactory(std::move(script));
    return o;
  }

 private:
  rigs::Netns client_;
  rigs::Netns server_;
  rigs::TempDir dir_;
  std::string state_dir_;
  std::string old_path_;
};

// Nothing of a tunnel: no interface, no table, no route into it.
inline constexpr char kCleanCheck[] =
    "ip link show dev lumitrove0 >/dev/null 2>&1 && echo link; "
    "nft list table inet lumitrove_client >/dev/null 2>&1 && echo table; "
    "ip route | grep -q lumitrove0 && echo routes; ip -6 route | grep -q lumitrove0 && echo "
    "routes6; "
    "true";

// Deletes the client's only default route: the manager gives up for good, with the recovery
// text, and leaves nothing of the tunnel behind, its lock free.
inline void ExpectGivesUpWithoutDefaultRoute(const TunnelRig& rig, Manager& manager) {
  rig.client().MustRunShell("ip route del default");
  StatusRecord failed = manager.Status();
  for (int i = 0; i < 3000 && failed.stage != Stage::kError; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    failed = manager.Status();
  }
  EXPECT_EQ(failed.stage, Stage::kError);
  EXPECT_EQ(failed.detail, "Не удалось восстановить соединение. Попробуйте подключиться снова");
  EXPECT_EQ(rig.InClient(kCleanCheck), "");
  EXPECT_NE(::access((rig.state_dir() + "/net-state.json").c_str(), F_OK), 0);
  EXPECT_TRUE(AcquireTunnelLock(rig.state_dir()).ok());
}

// A tunnel profile with a literal endpoint on the server namespace.
inline ConnectArgs RigConnectArgs(std::string request_id = "rig-1") {
  ConnectArgs args;
  args.profile_id = "rig-profile";
  args.request_id = std::move(request_id);
  args.runtime_config_payload =
      R"({"settings":"private_key=aa\npublic_key=bb\nallowed_ip=0.0.0.0/0\n)"
      R"(endpoint=10.77.0.1:51820\n","addresses":["10.8.0.2/32"],"routes":[],)"
      R"("dnsServers":["10.8.0.1"],"mtu":1420})";
  return args;
}

}  // namespace lumitrove::tunnel::testing
