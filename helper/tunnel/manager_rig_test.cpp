/*
 * Drives the manager through connect, disconnect, failed set-up, a killed predecessor and recovery
 * on the namespace rig, with real `ip` and `nft` but a scripted engine. The fixture enters the
 * client namespace first. Each test then passes its options to Start and calls Connect, and the
 * manager is destroyed before the namespace is left. Results are checked from outside the manager,
 * by comparing the system's own listings with fixed texts and by sending datagrams as the session
 * user. Tests that change the network poll the status, because recovery runs on the manager's
 * watcher thread.
 */
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/eventually.h"
#include "helper/tunnel/manager.h"
#include "helper/tunnel/state_files.h"
#include "helper/tunnel/testing/tunnel_rig.h"

namespace lumitrove::tunnel {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using ::testing::HasSubstr;

// The same uid is written out in kTableListing and in the state record of the leftovers test, so a
// change here has to be made there too.
constexpr std::uint32_t kSessionUid = 61001;
constexpr std::uint32_t kOtherUid = 61002;

// What the system shows of a fully configured tunnel.
const char* const kLinkState =
    "ip -o link show dev lumitrove0 | grep -o 'mtu [0-9]*'; "
    "ip -o addr show dev lumitrove0 scope global | awk '{print $4}'; "
    "ip -4 route show dev lumitrove0 | awk '{print $1}' | LC_ALL=C sort; "
    "ip -6 route show dev lumitrove0 | awk '{print $1}' | grep -v '^fe80' | LC_ALL=C sort";
// Compared as exact text, so the order matters. In the C locale '8' sorts before ':', which puts
// 8000::/1 ahead of ::/1. The two /1 routes of each family together cover every address and are
// more specific than a default route, so they win over the uplink's without replacing it.
const char* const kConfiguredLink =
    "mtu 1420\n10.8.0.2/32\nfd7a:115c:a1e0:ffff::1/128\n"
    "0.0.0.0/1\n128.0.0.0/1\n198.18.0.0/15\n"
    "8000::/1\n::/1\nfd7a:115c:a1e0::/96\nfd7a:115c:a1e0:ffff::1\n";
// The layout nft itself prints, tabs included. Only packets of uid 61001 jump to the client chain;
// the rest fall to the accept policy. In that chain the first match decides: loopback and the
// tunnel pass, up0 is rejected by name, and the last rule rejects whatever leaves by any other
// interface.
const char* const kTableListing =
    "table inet lumitrove_client {\n"
    "\tchain output {\n"
    "\t\ttype filter hook output priority filter + 10; policy accept;\n"
    "\t\tmeta skuid 61001 jump client\n"
    "\t}\n"
    "\n"
    "\tchain client {\n"
    "\t\toifname \"lo\" accept\n"
    "\t\toifname \"lumitrove0\" accept\n"
    "\t\toifname \"up0\" reject\n"
    "\t\treject\n"
    "\t}\n"
    "}\n";
// Sends one UDP datagram as uid, optionally from a socket bound to a device; prints "sent" or
// the errno name.
std::string SendAs(const testing::TunnelRig& rig, std::uint32_t uid, const std::string& device,
                   const std::string& destination) {
  // With -c, argv[1] is the device and argv[2] the destination; an empty device leaves the socket
  // unbound. UDP needs no listener on port 9, so "sent" means only that the local stack let the
  // datagram go. A reject rule on output shows up as an error from sendto.
  const std::string code =
      "import socket,errno,sys\n"
      "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
      "d=sys.argv[1]\n"
      "if d: s.setsockopt(socket.SOL_SOCKET,socket.SO_BINDTODEVICE,d.encode())\n"
      "try:\n"
      "  s.sendto(b'x',(sys.argv[2],9)); print('sent')\n"
      "except OSError as e: print(errno.errorcode[e.errno])\n";
  const std::string id = std::to_string(uid);
  // The firewall rule matches the uid of the socket's owner, so the script has to run as that user
  // and not as root.
  return rig.client()
      .RunCommand({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                   "/usr/bin/python3", "-c", code, device, destination})
      .output;
}

// lstat does not follow links, so a dangling symbolic link counts as existing. Any failure of the
// call counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

class ManagerRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    rig_.emplace();
    inside_.emplace(rig_->client().Enter());
  }
  void TearDown() override {
    // Comes first because a test that ends early at an assertion can leave a sink installed that
    // writes to its local variables.
    base::SetLogSink(nullptr);
    manager_.reset();  // its teardown runs inside the namespace
    inside_.reset();
    rig_.reset();
  }

  // The new manager is built before the assignment destroys the old one. A test that starts a
  // second one resets manager_ first, or both would exist at once on the same state directory.
  Manager& Start(ManagerOptions options) {
    manager_ = std::make_unique<Manager>(rig_->state_dir(), kSessionUid, std::move(options));
    return *manager_;
  }
  // A rejected profile fails the test here and gives a default record; failures of set-up are left
  // to the caller, which checks the stage.
  StatusRecord Connect() {
    base::Result<StatusRecord> s = manager_->Connect(base::Context(), testing::RigConnectArgs());
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : StatusRecord();
  }

  // Shared with the engine factory that the rig's options carry, so a test can make an engine
  // fail, or count the engines built, while the manager runs.
  std::shared_ptr<testing::EngineScript> script_ = std::make_shared<testing::EngineScript>();
  std::optional<testing::TunnelRig> rig_;
  std::optional<rigs::EnterGuard> inside_;
  // Guards the log lines a test collects, which the sink appends from the watcher's thread.
  // Declared before the manager, so it outlives the manager's threads.
  std::mutex log_mu_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerRigTest, ConnectBuildsTheTunnelAndOnlyTheSessionUserIsConfined) {
  Start(rig_->Options(script_));
  StatusRecord s = Connect();
  ASSERT_EQ(s.stage, Stage::kConnected) << s.detail;
  EXPECT_EQ(rig_->InClient(kLinkState), kConfiguredLink);
  EXPECT_EQ(rig_->InClient("nft list table inet lumitrove_client"), kTableListing);
  EXPECT_EQ(rig_->ResolvectlCalls(),
            "revert lumitrove0\ndns lumitrove0 198.18.0.1\ndomain lumitrove0 ~.\n"
            "default-route lumitrove0 yes\n");
  // Real discovery inside the namespace found the uplink.
  EXPECT_THAT(s.network_identity.value_or(""), ::testing::StartsWith("linux-"));
  EXPECT_THAT(rig_->InClient("cat " + rig_->state_dir() + "/net-state.json"),
              HasSubstr(R"("physical":"up0")"));

  struct Case {
    std::uint32_t uid;
    const char* device;
    const char* destination;
    const char* outcome;
  };
  const Case cases[] = {
      {kSessionUid, "up0", "10.77.0.1", "EPERM\n"},  // bound to the physical interface
      {kSessionUid, "", "10.77.0.1", "EPERM\n"},     // the uplink's own subnet
      {kSessionUid, "", "192.0.2.80", "sent\n"},     // routed into the tunnel
      {kSessionUid, "", "127.0.0.1", "sent\n"},      // loopback
      {kOtherUid, "up0", "10.77.0.1", "sent\n"},     // other users are not filtered
      {kOtherUid, "", "10.77.0.1", "sent\n"},
  };
  // Each outcome includes the line break that Python's print adds.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + " " + c.device + " " + c.destination);
    EXPECT_EQ(SendAs(*rig_, c.uid, c.device, c.destination), c.outcome);
  }

  StatusRecord off = manager_->Disconnect("rig-1");
  EXPECT_EQ(off.stage, Stage::kDisconnected);
  EXPECT_EQ(rig_->InClient(testing::kCleanCheck), "");
  EXPECT_THAT(rig_->ResolvectlCalls(), ::testing::EndsWith("revert lumitrove0\n"));
  EXPECT_FALSE(Exists(rig_->state_dir() + "/net-state.json"));
  // Acquiring the lock shows that the manager has let go of it. The result is a temporary,
  // destroyed at the end of the statement.
  EXPECT_TRUE(AcquireTunnelLock(rig_->state_dir()).ok());
  EXPECT_EQ(SendAs(*rig_, kSessionUid, "up0", "10.77.0.1"), "sent\n");
}

// Fails the first command that starts with a given text, without running it; runs the others.
class FailingRunner final : public CommandRunner {
 public:
  explicit FailingRunner(std::string prefix) : prefix_(std::move(prefix)) {}
  base::Status Run(const base::Context& ctx, const std::string& program,
                   const std::vector<std::string>& args) override {
    if (Matches(program, args)) return base::Error("scripted failure");
    return RunCommand(ctx, {}, program, args);
  }
  base::Status RunInput(const base::Context& ctx, const std::string& input,
                        const std::string& program, const std::vector<std::string>& args) override {
    if (Matches(program, args)) return base::Error("scripted failure");
    return RunCommand(ctx, input, program, args);
  }

 private:
  // Joins program and arguments with spaces and compares the start: "ip" with "link", "set" and
  // more gives "ip link set ...", which the prefix "ip link set" matches. After the first match
  // fired_ lets everything through, so the commands that clean up after the scripted failure
  // really run.
  bool Matches(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const std::string& a : args) line += " " + a;
    if (fired_ || line.rfind(prefix_, 0) != 0) return false;
    fired_ = true;
    return true;
  }
  std::string prefix_;
  bool fired_ = false;
};

TEST_F(ManagerRigTest, AFailureAtEachStepLeavesTheSystemClean) {
  struct Case {
    const char* failing;  // a command prefix, or "" for a failing probe
    const char* detail;
  };
  // The prefixes are narrow where a step runs several commands: "ip address add fd7a" passes over
  // the IPv4 address, and "ip -6 route add ::/1" picks a single IPv6 route. The detail tells which
  // step the manager blamed.
  const Case cases[] = {
      {"ip link set", "Не удалось настроить сетевой интерфейс"},
      {"ip address add fd7a", "Не удалось настроить сетевой интерфейс"},
      {"nft -f", "Не удалось включить защиту маршрутизации"},
      {"ip -6 route add ::/1", "Не удалось настроить маршруты подключения"},
      {"resolvectl default-route", "Не удалось настроить DNS подключения"},
      {"", "Сервер не ответил. Попробуйте другую локацию"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // A fresh script for each case, so that a probe error or an engine count does not carry over
    // to the next.
    script_ = std::make_shared<testing::EngineScript>();
    if (std::string(c.failing).empty()) script_->probe_error = "probe failed";
    ManagerOptions options = rig_->Options(script_);
    options.runner = std::make_shared<FailingRunner>(c.failing);
    Start(std::move(options));
    StatusRecord s = Connect();
    EXPECT_EQ(s.stage, Stage::kError);
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_EQ(rig_->InClient(testing::kCleanCheck), "");
    EXPECT_FALSE(Exists(rig_->state_dir() + "/net-state.json"));
    EXPECT_TRUE(AcquireTunnelLock(rig_->state_dir()).ok());
    // Before a connect the session user can reach the uplink's subnet directly. After a failed one
    // that must hold again, with no fail-closed rule left behind.
    EXPECT_EQ(SendAs(*rig_, kSessionUid, "up0", "10.77.0.1"), "sent\n");
    // Gone before the next Start, which would otherwise build its manager while this one still
    // exists.
    manager_.reset();
  }
}

TEST_F(ManagerRigTest, LeftoversOfAKilledRunAreRemovedByTheNextConnect) {
  rigs::Process crashed = rig_->client().Spawn(
      {LUMITROVE_TUNNEL_RIG_DRIVER, rig_->state_dir(), std::to_string(kSessionUid)});
  ASSERT_TRUE(crashed.WaitForOutput("connected")) << crashed.Output();
  // SIGKILL cannot be caught, so no destructor or cleanup runs in the driver. The persistent
  // interface and the nft table live in the kernel and outlast the process.
  crashed.Stop(SIGKILL);
  // Everything of the killed run is still in place.
  EXPECT_EQ(rig_->InClient(kLinkState), kConfiguredLink);
  EXPECT_EQ(rig_->InClient("nft list table inet lumitrove_client"), kTableListing);
  ASSERT_TRUE(Exists(rig_->state_dir() + "/net-state.json"));
  // A stray route the killed run recorded but the new tunnel does not install.
  rig_->client().MustRunShell("ip route add 10.99.0.0/16 dev lumitrove0");
  {
    // Overwrites the killed run's record so that the stray route is the only one it lists. The
    // stream closes at the end of this block, which puts the text on disk before the new manager
    // reads it.
    std::ofstream state(rig_->state_dir() + "/net-state.json");
    state << R"({"link":"lumitrove0","uid":61001,"physical":"up0","routes":["10.99.0.0/16"],)"
             R"("dns":true,"nft":true})";
  }

  Start(rig_->Options(script_));
  ASSERT_EQ(Connect().stage, Stage::kConnected);
  EXPECT_EQ(rig_->InClient(kLinkState), kConfiguredLink);
  EXPECT_EQ(rig_->InClient("nft list table inet lumitrove_client"), kTableListing);
  // Ends the manager without a disconnect, so this covers the removal of a live tunnel by Close
  // itself.
  manager_->Close();
  EXPECT_EQ(rig_->InClient(testing::kCleanCheck), "");
  EXPECT_TRUE(AcquireTunnelLock(rig_->state_dir()).ok());
}

TEST_F(ManagerRigTest, RecoveryConfiguresARecreatedInterfaceCompletely) {
  ManagerOptions options = rig_->Options(script_);
  options.watch_interval = 50ms;
  options.retry_pause = 20ms;
  Start(std::move(options));
  ASSERT_EQ(Connect().stage, Stage::kConnected);
  // The kernel drops an interface's addresses and routes along with it, so the recovery starts
  // from nothing although the physical network has not changed.
  rig_->client().MustRunShell("ip link del dev lumitrove0");
  script_->FailCurrent();  // the data path died with the interface
  // The status stays connected until the watcher notices the failure, so waiting for that stage
  // alone could succeed on the dead tunnel. The second engine proves that the recovery is under
  // way.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(script_->mu);
    return script_->built == 2;
  }));
  ASSERT_TRUE(Eventually([&] { return manager_->Status().stage == Stage::kConnected; }));
  EXPECT_EQ(rig_->InClient(kLinkState), kConfiguredLink);
  EXPECT_EQ(rig_->InClient("nft list table inet lumitrove_client"), kTableListing);
  EXPECT_EQ(SendAs(*rig_, kSessionUid, "up0", "10.77.0.1"), "EPERM\n");
  EXPECT_THAT(rig_->ResolvectlCalls(),
              ::testing::EndsWith("dns lumitrove0 198.18.0.1\ndomain lumitrove0 ~.\n"
                                  "default-route lumitrove0 yes\n"));
}

TEST_F(ManagerRigTest, DefaultRouteMovesToASecondUplinkAndThenDisappears) {
  rig_->AddSecondUplink();
  ManagerOptions options = rig_->Options(script_);
  options.watch_interval = 50ms;
  options.retry_pause = 20ms;
  Start(std::move(options));
  StatusRecord first = Connect();
  ASSERT_EQ(first.stage, Stage::kConnected);

  // Listening before the switch, so the watcher cannot log the change before anyone hears it.
  std::vector<std::string> logs;
  // The sink keeps a reference to the local logs, so it has to be removed before the test returns.
  base::SetLogSink([&logs, this](std::string_view line) {
    std::lock_guard lock(log_mu_);
    logs.emplace_back(line);
  });
  rig_->SwitchDefaultRoute(true);
  StatusRecord now;
  // The result is not checked here: on a timeout the assertions below fail on the last record and
  // show its stage.
  Eventually(
      [&] {
        now = manager_->Status();
        return now.stage == Stage::kConnected && now.network_identity != first.network_identity;
      },
      base::testing::kPatience, 2ms);
  ASSERT_EQ(now.stage, Stage::kConnected);
  EXPECT_NE(now.network_identity, first.network_identity);
  // The stage turns connected just before the recovery is logged.
  Eventually([&] {
    std::lock_guard lock(log_mu_);
    return logs.size() >= 3;
  });
  {
    std::lock_guard lock(log_mu_);
    // Exact in both order and number, so one extra line, such as that of a failed attempt, fails
    // the test.
    EXPECT_THAT(logs, ::testing::ElementsAre(
                          "lumitrove tunnel: physical network changed, reconnecting",
                          "lumitrove tunnel: fail-closed rules moved to physical \"up1\"",
                          "lumitrove tunnel: connection recovered"));
  }
  std::string listing = kTableListing;
  // The quoted name is five characters long, quotes included, and occurs once, so only the rule
  // that names the uplink changes.
  listing.replace(listing.find("\"up0\""), 5, "\"up1\"");
  EXPECT_EQ(rig_->InClient("nft list table inet lumitrove_client"), listing);
  EXPECT_THAT(rig_->InClient("cat " + rig_->state_dir() + "/net-state.json"),
              HasSubstr(R"("physical":"up1")"));
  EXPECT_EQ(rig_->InClient(kLinkState), kConfiguredLink);  // the interface stayed as it was
  EXPECT_EQ(SendAs(*rig_, kSessionUid, "up1", "10.78.0.1"), "EPERM\n");
  // up0 is no longer named in the table, so here the final reject of the client chain does the
  // work.
  EXPECT_EQ(SendAs(*rig_, kSessionUid, "up0", "10.77.0.1"), "EPERM\n");

  testing::ExpectGivesUpWithoutDefaultRoute(*rig_, *manager_);
  base::SetLogSink(nullptr);
}

}  // namespace
}  // namespace lumitrove::tunnel
