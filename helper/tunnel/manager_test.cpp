#include "helper/tunnel/manager.h"

#include <sys/eventfd.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/eventually.h"
#include "base/testing/files.h"
#include "helper/tunnel/state_files.h"
#include "helper/tunnel/testing/recording_runner.h"
#include "helper/tunnel/testing/scripted_engine.h"
#include "tests/rigs/rig.h"

namespace lumitrove::tunnel {
namespace {

using base::testing::ReadFile;

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Commands = std::vector<std::string>;

// The endpoint is numeric on purpose: the fixture's peer lookup fails for any name, so a host name
// here would keep the ordinary connects from succeeding.
const std::string kSettings =
    "private_key=aa\nreplace_peers=true\npublic_key=bb\nallowed_ip=0.0.0.0/0\n"
    "endpoint=192.0.2.1:51820\n";

// Wraps settings text in the JSON a connect carries. Addresses, DNS server and MTU are fixed here
// and reappear in the expected commands and engine config, so a change must be made in both
// places.
std::string Payload(const std::string& settings = kSettings) {
  return R"({"settings":")" + [&] {
    std::string escaped;
    // JSON strings cannot hold a raw newline, so "a", newline, "b" becomes the four characters
    // a\nb. Nothing else is escaped: settings passed in must contain no quotes or backslashes.
    for (char c : settings) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return escaped;
  }() + R"(","addresses":["10.8.0.2/32"],"routes":[],"dnsServers":["10.8.0.1"],"mtu":1420})";
}

// Two calls with different ids describe the same tunnel, which lets a test vary the request alone.
// Site routing is left at its default, and tests that need it fill it in afterwards.
ConnectArgs Args(std::string request_id = "req-1", std::string settings = kSettings) {
  ConnectArgs args;
  args.profile_id = "profile-1";
  args.profile_name = "Амстердам";
  args.protocol = "awg";
  args.runtime_config_payload = Payload(settings);
  args.request_id = std::move(request_id);
  return args;
}

// Builds an IPv4-only network. The name ends up in the nft ruleset and in net-state.json, the
// identity in the status. A test simulates moving to another network by swapping in an Uplink with
// both changed.
net::Physical Uplink(std::string name, std::string identity) {
  net::Physical p;
  p.name = std::move(name);
  p.index = 2;
  p.gateway4 = "192.0.2.254";
  p.source_ipv4 = "192.0.2.10";
  p.dns = {"192.0.2.53"};
  p.transport = "ethernet";
  p.identity = std::move(identity);
  p.has_v4 = true;
  return p;
}

// A connect leaves any fail-closed table in place until its own replaces it.
const Commands kStale = {"resolvectl revert lumitrove0", "ip link del dev lumitrove0"};
// Kept apart from the link removal because the two are undone independently: when the TUN device
// cannot be opened, the table is removed but there is no new link to delete.
const Commands kTableRemoval = {"nft delete table inet lumitrove_client"};
const Commands kLink = {"ip link set dev lumitrove0 mtu 1420 up"};
// The first address comes from the payload. The second is added by the manager itself and is the
// same for any configuration, so a switch between configurations leaves it alone.
const Commands kAddresses = {"ip address add 10.8.0.2/32 dev lumitrove0",
                             "ip address add fd7a:115c:a1e0:ffff::1/128 dev lumitrove0"};
// The ruleset is passed on standard input, so the command line looks the same for any network. To
// check which rules were loaded, compare runner->inputs() with NftRuleset.
const Commands kRules = {"nft -f -"};
// Two /1 routes together cover the whole address family and, being more specific, win over an
// existing default route without replacing it. The list is in byte order of the strings, where '8'
// sorts before ':', so 8000::/1 precedes ::/1.
const Commands kRoutes = {"ip route add 0.0.0.0/1 dev lumitrove0",
                          "ip route add 128.0.0.0/1 dev lumitrove0",
                          "ip route add 198.18.0.0/15 dev lumitrove0",
                          "ip -6 route add 8000::/1 dev lumitrove0",
                          "ip -6 route add ::/1 dev lumitrove0",
                          "ip -6 route add fd7a:115c:a1e0::/96 dev lumitrove0"};
const Commands kDns = {"resolvectl dns lumitrove0 198.18.0.1", "resolvectl domain lumitrove0 ~.",
                       "resolvectl default-route lumitrove0 yes"};
// Same order as the additions, not reversed, so Take(kRouteRemovals, n) undoes exactly what
// Take(kRoutes, n) added.
const Commands kRouteRemovals = {"ip route del 0.0.0.0/1 dev lumitrove0",
                                 "ip route del 128.0.0.0/1 dev lumitrove0",
                                 "ip route del 198.18.0.0/15 dev lumitrove0",
                                 "ip -6 route del 8000::/1 dev lumitrove0",
                                 "ip -6 route del ::/1 dev lumitrove0",
                                 "ip -6 route del fd7a:115c:a1e0::/96 dev lumitrove0"};

// Concatenates in argument order. An empty part adds nothing.
Commands Join(std::initializer_list<Commands> parts) {
  Commands all;
  for (const Commands& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The first n commands of a step that stopped part-way. n must not exceed c.size(), as the end
// iterator is not checked.
Commands Take(const Commands& c, std::size_t n) { return Commands(c.begin(), c.begin() + n); }

// DNS goes first, then the routes, then the fail-closed table, and the link last. The definition
// has to stay below kRouteRemovals, because constants at namespace scope are initialised from top
// to bottom within a source file.
const Commands kFullTeardown =
    Join({{"resolvectl revert lumitrove0"},
          kRouteRemovals,
          {"nft delete table inet lumitrove_client", "ip link del dev lumitrove0"}});

// Uses lstat, so a dangling symlink still counts as present. Any lstat failure, not just a missing
// entry, reads as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Members are public because case tables hold captureless lambdas that take a ManagerTest& and
// change its fields from outside the class.
class ManagerTest : public ::testing::Test {
 public:
  // The sink may be called from the manager's own thread, hence the lock. Tests that run several
  // cases in one body call SetUp and TearDown themselves between cases.
  void SetUp() override {
    base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu);
      logs.emplace_back(line);
    });
  }
  // The manager goes first, so that whatever it logs while shutting down still finds the sink, and
  // nothing of it is running when the sink is removed. A second call is harmless, which matters
  // because the test framework calls it again after tests that already did.
  void TearDown() override {
    manager.reset();
    base::SetLogSink(nullptr);
  }

  // runner and script are read at this moment, so a test that replaces either must do so before
  // Start. The closures capture this and look at the fixture's fields when called, so those fields
  // can be changed while the manager runs.
  ManagerOptions Options() {
    ManagerOptions o;
    o.runner = runner;
    // The tunnel's own interface must be excluded; otherwise discovery could report the tunnel as
    // the physical network beneath itself.
    o.discover = [this](std::string_view excluded) -> base::Result<net::Physical> {
      EXPECT_EQ(excluded, "lumitrove0");
      std::lock_guard lock(mu);
      if (discover_fails) return base::Error("no physical network");
      return physical;
    };
    // An eventfd gives the manager a real descriptor to own and close without the privileges a TUN
    // device needs. The count goes up before the failure check, so failed opens are included.
    o.open_tun = [this](std::string_view name) -> base::Result<base::UniqueFd> {
      EXPECT_EQ(name, "lumitrove0");
      std::lock_guard lock(mu);
      ++tun_opens;
      if (tun_fails) return base::Error("no tun");
      return base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    };
    o.new_engine = testing::ScriptedEngineFactory(script);
    // Fails for any name. Numeric endpoints connect regardless, and the "peer name unresolvable"
    // case depends on this error.
    o.peer_lookup = [](const base::Context&, const net::Physical&,
                       std::string_view) -> base::Result<std::vector<ip::IpAddress>> {
      return base::Error("no lookups");
    };
    // A different index under the same name tells the manager that the interface was recreated and
    // has lost its configuration.
    o.link_index = [this](std::string_view) { return link_index.load(); };
    // Short periods let a recovery, including its retries, finish within the time a polling test
    // waits.
    o.watch_interval = 20ms;
    o.retry_pause = 5ms;
    return o;
  }

  // adjust runs after the defaults are filled in, so it can override any of them. The uid 1000
  // given here is the one expected in net-state.json and in the ruleset. Assigning over an
  // existing manager would build the new one before destroying the old, which is why looping tests
  // call TearDown first.
  Manager& Start(std::function<void(ManagerOptions&)> adjust = {}) {
    ManagerOptions o = Options();
    if (adjust) adjust(o);
    manager = std::make_unique<Manager>(dir, 1000, std::move(o));
    return *manager;
  }

  // Uses EXPECT because the ASSERT macros need a function that returns void. The detail text is
  // printed on a mismatch, since it names the step that failed.
  StatusRecord ConnectOk(ConnectArgs args = Args()) {
    base::Result<StatusRecord> s = manager->Connect(base::Context(), args);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s->stage, Stage::kConnected) << s->detail;
    return *s;
  }

  // Takes effect at the manager's next discovery. While a tunnel is up that happens without any
  // call from the test.
  void SetPhysical(net::Physical p) {
    std::lock_guard lock(mu);
    physical = std::move(p);
  }
  void SetDiscoverFails(bool fails) {
    std::lock_guard lock(mu);
    discover_fails = fails;
  }
  // Returns a copy, so callers can inspect it without holding mu while the manager goes on
  // logging.
  std::vector<std::string> Logs() {
    std::lock_guard lock(mu);
    return logs;
  }

  // Polls Status until pred holds, and returns false if Eventually gives up. Neither mu nor
  // script->mu is held when pred is called, so it may take either one itself.
  bool WaitFor(const std::function<bool(const StatusRecord&)>& pred) {
    return base::testing::Eventually([&] { return pred(manager->Status()); });
  }

  // Waits until the newest log line is `line`.
  bool WaitForLastLog(const std::string& line) {
    return WaitFor([&](const StatusRecord&) {
      std::lock_guard lock(mu);
      return !logs.empty() && logs.back() == line;
    });
  }

  // Tries to take the lock and drops the result at the end of the expression, so a successful
  // probe does not itself keep the lock.
  bool LockIsFree() { return AcquireTunnelLock(dir).ok(); }

  // Must be declared before dir, whose initialiser uses it.
  rigs::TempDir root;
  // Just a path at first: tests that put files here before a connect create the directory
  // themselves.
  const std::string dir = root.File("1000");
  std::shared_ptr<testing::RecordingRunner> runner = std::make_shared<testing::RecordingRunner>();
  std::shared_ptr<testing::EngineScript> script = std::make_shared<testing::EngineScript>();
  // Taken by the log sink and the option closures around physical, discover_fails, tun_fails,
  // tun_opens and logs. The engine script has a separate mutex of its own.
  std::mutex mu;
  net::Physical physical = Uplink("eth0", "linux-aaaaaaaaaaaaaaaaaaaaaaaa");
  bool discover_fails = false;
  bool tun_fails = false;
  int tun_opens = 0;
  std::atomic<unsigned> link_index{7};
  std::vector<std::string> logs;
  // Lets a test play the other holder of the tunnel lock. It has to be reset before a later
  // connect can succeed in the same directory.
  base::UniqueFd held_lock;
  // Declared last so that it is destroyed first, while the fields its closures refer to still
  // exist.
  std::unique_ptr<Manager> manager;
};

TEST_F(ManagerTest, ConnectConfiguresEverythingInOrderAndDisconnectUndoesIt) {
  Start();
  StatusRecord connected = ConnectOk();
  EXPECT_EQ(connected.detail, "Туннель подключён");
  EXPECT_TRUE(connected.confirmed);
  EXPECT_EQ(connected.profile_id, "profile-1");
  EXPECT_EQ(connected.request_id, "req-1");
  EXPECT_EQ(connected.is_probe, false);
  EXPECT_EQ(connected.network_identity, "linux-aaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(connected.network_transport, "ethernet");
  EXPECT_GT(connected.last_handshake_at_millis, 0);

  // The rules are loaded before any route points at the tunnel, and DNS moves over last. The stale
  // cleanup runs even though nothing was recorded from an earlier run.
  EXPECT_EQ(runner->commands(), Join({kStale, kLink, kAddresses, kRules, kRoutes, kDns}));
  // Of the commands in a connect, the nft load alone has input, so the list holds a single
  // ruleset, naming the user and the physical interface.
  EXPECT_EQ(runner->inputs(), std::vector<std::string>{*NftRuleset(1000, "eth0")});
  // The record carries what an undo needs: the routes added and whether DNS and the table were
  // set. Addresses are absent, as they disappear with the link.
  EXPECT_EQ(ReadFile(dir + "/net-state.json"),
            R"({"link":"lumitrove0","uid":1000,"physical":"eth0","routes":["0.0.0.0/1",)"
            R"("128.0.0.0/1","198.18.0.0/15","8000::/1","::/1","fd7a:115c:a1e0::/96"],)"
            R"("dns":true,"nft":true})");
  EXPECT_EQ(ReadFile(dir + "/site-map-created"), "1\n");
  // The lock is kept for as long as the tunnel is up, not just during the connect.
  EXPECT_FALSE(LockIsFree());
  EXPECT_EQ(Logs().back(), "lumitrove tunnel: connected profile=\"profile-1\" physical=\"eth0\"");

  ASSERT_EQ(script->configs.size(), 1u);
  const engine::Config& config = script->configs[0];
  EXPECT_EQ(config.version, 1);
  EXPECT_EQ(config.mtu, 1420);
  // The engine gets the payload's address alone, not the fd7a one that the manager puts on the
  // interface.
  EXPECT_EQ(config.addresses, std::vector<std::string>{"10.8.0.2/32"});
  EXPECT_EQ(config.tunnel_dns, std::vector<std::string>{"10.8.0.1"});
  // These servers come from the discovered network, not from the payload.
  EXPECT_EQ(config.physical_dns, std::vector<std::string>{"192.0.2.53"});
  EXPECT_EQ(config.mapping_path, dir + "/site-map-v2.jsonl");
  // False for the first engine in a fresh directory; the next test shows it turn true on the
  // second connect.
  EXPECT_FALSE(config.require_existing_mapping);
  EXPECT_EQ(script->settings[0], kSettings);

  // From here the recorder holds nothing but the teardown.
  runner->Clear();
  StatusRecord off = manager->Disconnect("req-1");
  EXPECT_EQ(off, StatusRecord::Reset());
  EXPECT_EQ(runner->commands(), kFullTeardown);
  EXPECT_FALSE(Exists(dir + "/net-state.json"));
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(script->closed, 1);
  EXPECT_EQ(Logs().back(), "lumitrove tunnel: disconnected");
  EXPECT_EQ(manager->Status(), StatusRecord::Reset());
}

TEST_F(ManagerTest, LaterEnginesRequireTheMappingAndSiteRoutingAppliesOnlyWhenEnabled) {
  Start();
  ConnectArgs args = Args();
  // The first member is the switch. While it is false, the other two must not reach the engine,
  // although they are filled in.
  args.site_routing = {false, true, {"example.org"}};
  ConnectOk(args);
  args.site_routing = {true, true, {"example.org"}};
  ConnectOk(args);
  ASSERT_EQ(script->configs.size(), 2u);
  EXPECT_FALSE(script->configs[0].russian_domains);
  EXPECT_THAT(script->configs[0].domains, IsEmpty());
  EXPECT_FALSE(script->configs[0].require_existing_mapping);
  EXPECT_TRUE(script->configs[1].russian_domains);
  EXPECT_EQ(script->configs[1].domains, std::vector<std::string>{"example.org"});
  EXPECT_TRUE(script->configs[1].require_existing_mapping);
  // The second connect first removed the first tunnel.
  EXPECT_EQ(script->closed, 1);
}

// A connect over a tunnel that is up (a save of the site list sends one, so does picking another
// location) changes only what differs: the interface, its DNS and the fail-closed table stay in
// place throughout. One that fails ends as a failed connect does, with everything removed.
TEST_F(ManagerTest, SwitchKeepsTheTunnelsNetworkInPlaceAndAFailedOneRemovesIt) {
  Start();
  ConnectArgs sites = Args("req-2");
  sites.site_routing = {true, true, {"example.org"}};
  // Differs from the default in address and routes but keeps the DNS server and MTU, so the
  // expected commands contain no resolvectl call.
  ConnectArgs other = Args("req-3");
  other.runtime_config_payload =
      R"({"settings":"private_key=aa\npublic_key=bb\nendpoint=192.0.2.1:51820\n",)"
      R"("addresses":["10.8.0.3/32"],"routes":["10.0.0.0/8"],"dnsServers":["10.8.0.1"],)"
      R"("mtu":1420})";
  struct Case {
    const char* name;
    ConnectArgs args;
    Commands commands;
    const char* routes;  // as net-state.json lists them
  };
  const Case cases[] = {
      {"the site list changes", sites, Join({kLink, kRules}),
       R"(["0.0.0.0/1","128.0.0.0/1","198.18.0.0/15","8000::/1","::/1","fd7a:115c:a1e0::/96"])"},
      {"another configuration", other,
       Join({kLink,
             {"ip address del 10.8.0.2/32 dev lumitrove0",
              "ip address add 10.8.0.3/32 dev lumitrove0"},
             kRules,
             {"ip route del 0.0.0.0/1 dev lumitrove0", "ip route del 128.0.0.0/1 dev lumitrove0",
              "ip route add 10.0.0.0/8 dev lumitrove0"}}),
       R"(["10.0.0.0/8","198.18.0.0/15","8000::/1","::/1","fd7a:115c:a1e0::/96"])"},
  };
  // In the second round the plain ConnectOk is itself a switch, back from the site list to the
  // default. That makes four engines over the loop, three of them closed by their successor and
  // the last still running, which is what the counts below expect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectOk();
    runner->Clear();
    StatusRecord switched = ConnectOk(c.args);
    EXPECT_EQ(switched.request_id, c.args.request_id);
    EXPECT_EQ(runner->commands(), c.commands);
    EXPECT_EQ(ReadFile(dir + "/net-state.json"),
              std::string(R"({"link":"lumitrove0","uid":1000,"physical":"eth0","routes":)") +
                  c.routes + R"(,"dns":true,"nft":true})");
    EXPECT_FALSE(LockIsFree());
  }
  ASSERT_EQ(script->configs.size(), 4u);
  EXPECT_EQ(script->configs[1].domains, std::vector<std::string>{"example.org"});
  EXPECT_EQ(script->closed, 3);

  // The new rules cannot be loaded: the old ones go with everything else.
  ConnectOk();
  runner->Clear();
  // Set after the connect above, so that the switch is the one to fail. The failure stays in force
  // for later loads too.
  runner->FailWhenStartsWith("nft -f");
  // A step that fails still gives an ok result; the failure is in the record's stage and detail.
  // Error results are for refused arguments.
  base::Result<StatusRecord> failed = manager->Connect(base::Context(), sites);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->stage, Stage::kError);
  EXPECT_EQ(failed->detail, "Не удалось включить защиту маршрутизации");
  // The switch stopped before it reached the routes, so the teardown removes those of the tunnel
  // that was up.
  EXPECT_EQ(runner->commands(), Join({kLink, kRules, kFullTeardown}));
  EXPECT_FALSE(Exists(dir + "/net-state.json"));
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(manager->Status().stage, Stage::kError);
}

TEST_F(ManagerTest, DisconnectWithoutATunnelInMemoryUndoesWhatTheStateFilesName) {
  Start();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Commands commands;
  };
  const Case cases[] = {
      {"nothing recorded", std::nullopt, {}},
      {"a killed run's tunnel",
       R"({"link":"lumitrove0","uid":1000,"physical":"eth0","routes":["10.0.0.0/8"],)"
       R"("dns":true,"nft":true})",
       {"resolvectl revert lumitrove0", "ip route del 10.0.0.0/8 dev lumitrove0",
        "nft delete table inet lumitrove_client", "ip link del dev lumitrove0"}},
  };
  // One manager serves both cases although the file is written after it started, so the file has
  // to be read at Disconnect and not at construction. The mkdir fails harmlessly the second time
  // round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::mkdir(dir.c_str(), 0700);
    if (c.file) std::ofstream(dir + "/net-state.json") << *c.file;
    runner->Clear();
    EXPECT_EQ(manager->Disconnect(""), StatusRecord::Reset());
    // The recorded run had a single route, so a single route is deleted: the undo follows the file
    // and not the usual route list.
    EXPECT_EQ(runner->commands(), c.commands);
    EXPECT_FALSE(Exists(dir + "/net-state.json"));
  }
}

TEST_F(ManagerTest, EachFailedStepReportsItsDetailAndUndoesExactlyWhatWasDone) {
  // arrange runs before Start, so it may set fixture fields, script the engine or put files in the
  // way. settings comes last and has a default, so cases that do not vary it can leave it out.
  struct Case {
    const char* name;
    std::function<void(ManagerTest&)> arrange;
    const char* detail;
    const char* log;  // nullptr: no log line
    Commands commands;
    std::string settings = kSettings;
  };
  // What a connect runs before it turns to the state file and the engine. Cases that fail after
  // that point expect this in full, followed by the full teardown.
  const Commands configured = Join({kStale, kLink, kAddresses, kRules, kRoutes, kDns});
  // The failing command is itself recorded, and the undo covers what succeeded before it. With
  // "routes", the third addition fails: three additions appear but two removals. With "DNS", the
  // second of three commands fails, so the third is absent, yet DNS is reverted because the first
  // one took effect. Failures before the tunnel lock is obtained run no command at all. In
  // "network state file", a directory sits at the file's path, so it cannot be written.
  const Case cases[] = {
      {"discovery",
       [](ManagerTest& t) { t.SetDiscoverFails(true); },
       "Нет доступной сети",
       nullptr,
       {}},
      {"lock held elsewhere",
       [](ManagerTest& t) { t.held_lock = std::move(*AcquireTunnelLock(t.dir)); },
       "Другое подключение Lumitrove уже запущено",
       nullptr,
       {}},
      {"TUN device", [](ManagerTest& t) { t.tun_fails = true; },
       "Не удалось создать сетевой интерфейс. Проверьте установку Lumitrove",
       "lumitrove tunnel: TUN setup failed: no tun", Join({kStale, kTableRemoval})},
      {"link up", [](ManagerTest& t) { t.runner->FailWhenStartsWith("ip link set"); },
       "Не удалось настроить сетевой интерфейс",
       "lumitrove tunnel: interface setup failed: ip link set dev lumitrove0 mtu 1420 up: failed",
       Join({kStale, kLink, kTableRemoval, {"ip link del dev lumitrove0"}})},
      {"address", [](ManagerTest& t) { t.runner->FailWhenStartsWith("ip address add fd7a"); },
       "Не удалось настроить сетевой интерфейс",
       "lumitrove tunnel: interface setup failed: ip address add fd7a:115c:a1e0:ffff::1/128 dev "
       "lumitrove0: failed",
       Join({kStale, kLink, kAddresses, kTableRemoval, {"ip link del dev lumitrove0"}})},
      {"fail-closed rules", [](ManagerTest& t) { t.runner->FailWhenStartsWith("nft -f"); },
       "Не удалось включить защиту маршрутизации",
       "lumitrove tunnel: fail-closed setup failed: nft -f -: failed",
       Join({kStale, kLink, kAddresses, kRules, kTableRemoval, {"ip link del dev lumitrove0"}})},
      {"routes", [](ManagerTest& t) { t.runner->FailWhenStartsWith("ip route add 198.18.0.0/15"); },
       "Не удалось настроить маршруты подключения",
       "lumitrove tunnel: route setup failed: ip route add 198.18.0.0/15 dev lumitrove0: failed",
       Join({kStale,
             kLink,
             kAddresses,
             kRules,
             Take(kRoutes, 3),
             Take(kRouteRemovals, 2),
             {"nft delete table inet lumitrove_client", "ip link del dev lumitrove0"}})},
      {"DNS", [](ManagerTest& t) { t.runner->FailWhenStartsWith("resolvectl domain"); },
       "Не удалось настроить DNS подключения",
       "lumitrove tunnel: DNS setup failed: resolvectl domain lumitrove0 ~.: failed",
       Join({kStale, kLink, kAddresses, kRules, kRoutes, Take(kDns, 2), kFullTeardown})},
      {"network state file",
       [](ManagerTest& t) {
         ::mkdir(t.dir.c_str(), 0700);
         ::mkdir((t.dir + "/net-state.json").c_str(), 0700);
       },
       "Не удалось сохранить состояние подключения", nullptr, Join({configured, kFullTeardown})},
      {"engine build", [](ManagerTest& t) { t.script->build_error = "stack setup: boom"; },
       "Сервер не ответил. Попробуйте другую локацию",
       "lumitrove tunnel: engine start failed: stack setup: boom",
       Join({configured, kFullTeardown})},
      {"probe", [](ManagerTest& t) { t.script->probe_error = "dial 9.9.9.9:443: timeout"; },
       "Сервер не ответил. Попробуйте другую локацию",
       "lumitrove tunnel: engine start failed: dial 9.9.9.9:443: timeout",
       Join({configured, kFullTeardown})},
      {"no fresh handshake", [](ManagerTest& t) { t.script->probe_handshakes = false; },
       "Сервер не ответил. Попробуйте другую локацию",
       "lumitrove tunnel: engine start failed: authenticated tunnel verification failed",
       Join({configured, kFullTeardown})},
      {"two peers", [](ManagerTest&) {}, "Сервер не ответил. Попробуйте другую локацию",
       "lumitrove tunnel: engine start failed: exactly one tunnel peer required",
       Join({configured, kFullTeardown}), kSettings + "public_key=cc\nendpoint=192.0.2.2:1\n"},
      {"peer name unresolvable", [](ManagerTest&) {},
       "Сервер не ответил. Попробуйте другую локацию",
       "lumitrove tunnel: engine start failed: peer address unavailable",
       Join({configured, kFullTeardown}),
       "private_key=aa\npublic_key=bb\nendpoint=vpn.example:51820\n"},
  };
  // The step each attempt's account says it reached, and why it failed there.
  const std::map<std::string, std::pair<AttemptStage, AttemptReason>> reached = {
      {"discovery", {AttemptStage::kPrepare, AttemptReason::kNetworkFailed}},
      {"lock held elsewhere", {AttemptStage::kPrepare, AttemptReason::kUnknown}},
      {"TUN device", {AttemptStage::kChannel, AttemptReason::kNativeStartFailed}},
      {"link up", {AttemptStage::kChannel, AttemptReason::kNativeStartFailed}},
      {"address", {AttemptStage::kChannel, AttemptReason::kNativeStartFailed}},
      {"fail-closed rules", {AttemptStage::kSocketProtect, AttemptReason::kSocketProtectFailed}},
      {"routes", {AttemptStage::kRuntime, AttemptReason::kRuntimeInvalid}},
      {"DNS", {AttemptStage::kRuntime, AttemptReason::kRuntimeInvalid}},
      {"network state file", {AttemptStage::kRuntime, AttemptReason::kUnknown}},
      {"engine build", {AttemptStage::kNativeStart, AttemptReason::kNativeStartFailed}},
      {"probe", {AttemptStage::kHandshake, AttemptReason::kHandshakeTimeout}},
      {"no fresh handshake", {AttemptStage::kInternet, AttemptReason::kHandshakeTimeout}},
      {"two peers", {AttemptStage::kRuntime, AttemptReason::kRuntimeInvalid}},
      {"peer name unresolvable", {AttemptStage::kRuntime, AttemptReason::kRuntimeInvalid}},
  };
  // The order of the reset matters: the old manager goes before its runner, script and directory
  // are replaced, the test's own lock is released before the directory is deleted, and Start comes
  // after arrange because it reads runner and script.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    runner = std::make_shared<testing::RecordingRunner>();
    script = std::make_shared<testing::EngineScript>();
    held_lock.Reset();
    rigs::RunShell("rm -rf " + dir);
    tun_fails = false;
    SetDiscoverFails(false);
    // Cleared after TearDown, so that lines logged by the previous manager's shutdown do not count
    // towards this case.
    logs.clear();
    SetUp();
    c.arrange(*this);
    Start();

    base::Result<StatusRecord> s = manager->Connect(base::Context(), Args("req-1", c.settings));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->stage, Stage::kError);
    EXPECT_EQ(s->detail, c.detail);
    EXPECT_EQ(s->profile_id, "profile-1");
    EXPECT_EQ(s->request_id, "req-1");
    ASSERT_TRUE(s->diagnostics.has_value());
    // at() throws for an unknown name, so a new case also needs an entry in the map above.
    EXPECT_EQ(std::make_pair(s->diagnostics->stage, s->diagnostics->reason), reached.at(c.name));
    EXPECT_EQ(manager->Status(), *s);
    EXPECT_EQ(runner->commands(), c.commands);
    if (c.log) {
      // Compares the whole list: a failed attempt logs its cause once and nothing about the undo.
      EXPECT_EQ(Logs(), std::vector<std::string>{c.log});
    } else {
      EXPECT_THAT(Logs(), IsEmpty());
    }
    // In that case the path still exists as the directory the test put there.
    if (std::string(c.name) != "network state file") {
      EXPECT_FALSE(Exists(dir + "/net-state.json"));
    }
    // Holds at zero for cases that stop before the engine, and otherwise shows that a built engine
    // was also closed.
    EXPECT_EQ(script->closed, script->built);
    // There the test itself still holds the lock through held_lock.
    if (std::string(c.name) != "lock held elsewhere") {
      EXPECT_TRUE(LockIsFree());
    }
  }
}

// The account of an attempt whose server never answers: what it reached, the network, the
// numeric endpoint, what was protected and bound, in the form the status writes it. A later
// connect starts with no account until it fails in its turn.
TEST_F(ManagerTest, AFailedAttemptsStatusCarriesItsAccount) {
  // The probe fails after the engine has started, so the account gets as far as the handshake
  // step.
  script->probe_error = "no handshake";
  // 2026-12-18T00:55:01.250Z, then 5 ms further at every reading.
  auto clock = std::make_shared<std::atomic<std::int64_t>>(1'797'555'301'250);
  Start([clock](ManagerOptions& o) { o.now_millis = [clock] { return clock->fetch_add(5); }; });
  base::Result<StatusRecord> s = manager->Connect(base::Context(), Args());
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->stage, Stage::kError);
  ASSERT_TRUE(s->diagnostics.has_value());
  const AttemptDiagnostics& d = *s->diagnostics;
  EXPECT_THAT(d.id, ::testing::MatchesRegex("[a-f0-9]{12}"));
  EXPECT_EQ(d.profile_hash, "50135a426adc");
  EXPECT_EQ(d.started_at_utc, "2026-12-18T00:55:01.250Z");
  EXPECT_EQ(d.generation, 1u);
  EXPECT_EQ(d.endpoints, std::vector<std::string>{"192.0.2.1:51820"});
  EXPECT_EQ(d.endpoint_count, 1u);
  EXPECT_EQ(d.network_kind, "ethernet");
  EXPECT_TRUE(d.network_validated);
  EXPECT_EQ(d.ipv4, (rpc::helper::AddressFamilyFacts{true, true, true}));
  // Uplink sets has_v4 alone, so the first and last flags are false for IPv6, while the middle one
  // is true for both families.
  EXPECT_EQ(d.ipv6, (rpc::helper::AddressFamilyFacts{false, true, false}));
  EXPECT_FALSE(d.handshake_observed);
  std::vector<AttemptStage> stages;
  // Starts below zero so that a first milestone at 0 ms passes the strict comparison. Later ones
  // must grow, because the clock moves 5 ms at every reading.
  std::int64_t last = -1;
  for (const auto& m : d.milestones) {
    stages.push_back(m.stage);
    EXPECT_GT(m.elapsed_ms, last);
    last = m.elapsed_ms;
  }
  // Ends at the handshake because the probe returned an error. A probe that succeeds without a
  // handshake gets one step further, to kInternet, as the table of failed steps shows.
  EXPECT_THAT(stages, ElementsAre(AttemptStage::kPrepare, AttemptStage::kChannel,
                                  AttemptStage::kSocketProtect, AttemptStage::kRuntime,
                                  AttemptStage::kNativeStart, AttemptStage::kSocketBind,
                                  AttemptStage::kHandshake));
  EXPECT_GE(d.elapsed_ms, last);
  const std::string text = *rpc::Encode(*s);
  EXPECT_THAT(text, HasSubstr(R"("diagnostics":{"schemaVersion":1,"id":")"));
  EXPECT_THAT(text, HasSubstr(R"("versionName":"1.1.54","versionCode":62,)"));
  EXPECT_THAT(text, HasSubstr(R"("ipv4":{"available":true,"protected":true,"bound":true})"));
  // The clock advances whenever it is read, so an elapsedMs of 0 means the first milestone uses
  // the same reading as the start time.
  EXPECT_THAT(text, HasSubstr(R"("stage":"handshake","reasonCode":"handshake_timeout",)"
                              R"("handshakeObserved":false,"milestones":[{"stage":"prepare",)"
                              R"("elapsedMs":0},)"));

  // Same manager, so this shows that the account of the failed attempt is dropped and not carried
  // into the next status.
  script->probe_error.reset();
  EXPECT_FALSE(ConnectOk(Args("req-2")).diagnostics.has_value());
  EXPECT_EQ(manager->Disconnect("").diagnostics, std::nullopt);
}

TEST_F(ManagerTest, InvalidArgumentsAreRefusedWithoutTouchingAnything) {
  Start();
  ConnectArgs long_id = Args(std::string(257, 'r'));
  ConnectArgs bad_mtu = Args();
  bad_mtu.runtime_config_payload =
      R"({"settings":"x","addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":575})";
  struct Case {
    ConnectArgs args;
    const char* message;
  };
  // The two are turned down with different messages but the same code: one for the parameters
  // themselves, the other for the payload inside them.
  for (const Case& c : {Case{long_id, "Некорректные параметры подключения"},
                        Case{bad_mtu, "Не удалось прочитать конфигурацию подключения"}}) {
    base::Result<StatusRecord> s = manager->Connect(base::Context(), c.args);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), "invalid_profile");
    EXPECT_EQ(s.error().user_message(), c.message);
  }
  // Not even the stale cleanup has run: arguments are checked before the system is touched.
  EXPECT_THAT(runner->commands(), IsEmpty());
  EXPECT_EQ(manager->Status(), StatusRecord::Reset());
  EXPECT_THAT(Logs(), IsEmpty());

  // A cancelled session context gets a fresh reset record and acts on nothing.
  base::Context cancelled = base::Context().WithCancel();
  // Cancelled before the call, which is not treated as an error: the result is ok and holds the
  // reset record.
  cancelled.Cancel();
  base::Result<StatusRecord> s = manager->Connect(cancelled, Args());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, StatusRecord::Reset());
  EXPECT_THAT(runner->commands(), IsEmpty());
}

TEST_F(ManagerTest, NewerConnectCancelsTheRunningOneInItsEngineStep) {
  Start();
  // The stage reads "connecting" before the probe begins, so the test waits for the probe itself.
  std::atomic<bool> probing{false};
  // Sleeps on the engine step's context, so the newer connect's cancel ends it early. Without that
  // cancel the test would sit here for 20 s.
  script->on_probe = [&probing](const base::Context& ctx) {
    probing = true;
    ctx.SleepFor(20s);
  };
  // A placeholder that is not ok, so the check after the join fails unless the thread really
  // stored a result.
  base::Result<StatusRecord> first = base::Error("not run");
  std::thread older([&] { first = manager->Connect(base::Context(), Args("req-old")); });
  ASSERT_TRUE(WaitFor([&probing](const StatusRecord&) { return probing.load(); }));
  {
    // Cleared before the second connect, whose own probe would otherwise sleep as well. The lock
    // is needed because the older attempt is using the script on another thread.
    std::lock_guard lock(script->mu);
    script->on_probe = nullptr;
  }
  StatusRecord second = ConnectOk(Args("req-new"));
  // first is written by that thread, so it may be read after the join and not before.
  older.join();
  ASSERT_TRUE(first.ok());
  // Being replaced counts as a disconnect, not as a failure, so no error is shown for the older
  // attempt.
  EXPECT_EQ(first->stage, Stage::kDisconnected);
  EXPECT_EQ(first->detail, "Отключено");
  EXPECT_EQ(second.request_id, "req-new");
  // Both attempts built an engine, but the older one's alone is closed; the newer one is still in
  // use.
  EXPECT_EQ(script->built, 2);
  EXPECT_EQ(script->closed, 1);
  // The older attempt's disconnect no longer names the latest intent.
  EXPECT_FALSE(manager->Disconnect("req-old").confirmed);
  EXPECT_EQ(manager->Status().stage, Stage::kConnected);
}

TEST_F(ManagerTest, DisconnectActsOnlyForTheLatestRequestOrAnEmptyId) {
  Start();
  // Nothing up: an empty id still acts and logs.
  EXPECT_EQ(manager->Disconnect(""), StatusRecord::Reset());
  EXPECT_EQ(Logs().back(), "lumitrove tunnel: disconnected");

  ConnectOk();
  runner->Clear();
  // A request id that is not the latest changes nothing. The caller gets the current status with
  // confirmed set to false, which is how it learns that its disconnect did not act.
  StatusRecord other = manager->Disconnect("req-other");
  EXPECT_FALSE(other.confirmed);
  EXPECT_EQ(other.stage, Stage::kConnected);
  EXPECT_THAT(runner->commands(), IsEmpty());

  EXPECT_TRUE(manager->Disconnect("req-1").confirmed);
  EXPECT_EQ(runner->commands(), kFullTeardown);
  // No connect is remembered any more.
  StatusRecord again = manager->Disconnect("req-1");
  EXPECT_FALSE(again.confirmed);
  EXPECT_EQ(again.stage, Stage::kDisconnected);
}

TEST_F(ManagerTest, StatusSumsTheDeviceCounters) {
  Start();
  ConnectOk();
  {
    // Set after the connect, so the values can reach Status only if it asks the running engine
    // when called.
    std::lock_guard lock(script->mu);
    script->rx_bytes = 1500;
    script->tx_bytes = 700;
  }
  StatusRecord s = manager->Status();
  EXPECT_EQ(s.rx_bytes, 1500u);
  EXPECT_EQ(s.tx_bytes, 700u);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Checks that the handshake time is in milliseconds since the epoch. The 5 s margin allows for
  // the time since the connect.
  EXPECT_NEAR(static_cast<double>(s.last_handshake_at_millis), static_cast<double>(now), 5000);
}

TEST_F(ManagerTest, NetworkChangeMovesTheRulesAndRebuildsTheEngine) {
  Start();
  ConnectOk();
  // Cleared before the network changes, so that what is recorded afterwards belongs to the
  // recovery.
  runner->Clear();
  SetPhysical(Uplink("wlan0", "linux-bbbbbbbbbbbbbbbbbbbbbbbb"));
  ASSERT_TRUE(WaitFor([](const StatusRecord& s) {
    return s.stage == Stage::kConnected && s.network_identity == "linux-bbbbbbbbbbbbbbbbbbbbbbbb";
  }));
  // The stage turns connected just before the recovery is logged.
  ASSERT_TRUE(WaitForLastLog("lumitrove tunnel: connection recovered"));
  // The rules name the physical interface and must be loaded again. Addresses, routes and DNS
  // belong to lumitrove0, which stays, so they are not repeated.
  EXPECT_EQ(runner->commands(), Commands{"nft -f -"});
  EXPECT_EQ(runner->inputs(), std::vector<std::string>{*NftRuleset(1000, "wlan0")});
  EXPECT_THAT(ReadFile(dir + "/net-state.json"), HasSubstr(R"("physical":"wlan0")"));
  EXPECT_EQ(script->built, 2);
  EXPECT_EQ(script->closed, 1);
  EXPECT_THAT(Logs(), Contains("lumitrove tunnel: physical network changed, reconnecting"));
  EXPECT_THAT(Logs(), Contains("lumitrove tunnel: fail-closed rules moved to physical \"wlan0\""));
}

TEST_F(ManagerTest, FailedEngineOnAnUnchangedNetworkIsRebuiltWithoutTouchingTheRules) {
  Start();
  ConnectOk();
  runner->Clear();
  script->FailCurrent();
  // The status can still read connected just after the failure, before the manager notices, so the
  // stage alone would pass too early. The engine count shows that the rebuild has happened.
  ASSERT_TRUE(WaitFor([this](const StatusRecord& s) {
    std::lock_guard lock(script->mu);
    return s.stage == Stage::kConnected && script->built == 2;
  }));
  EXPECT_THAT(runner->commands(), IsEmpty());
  // The device is opened again for the new engine. link_index still reads 7, so the interface
  // counts as the same one and needs no configuration.
  EXPECT_EQ(tun_opens, 2);
}

TEST_F(ManagerTest, RecoveryGivesUpAfterFourAttemptsAndRemovesTheTunnel) {
  Start();
  ConnectOk();
  runner->Clear();
  // Losing the physical network is enough to start a recovery, although the engine itself has not
  // failed. Each attempt then fails at the same discovery.
  SetDiscoverFails(true);
  ASSERT_TRUE(WaitFor([](const StatusRecord& s) { return s.stage == Stage::kError; }));
  EXPECT_EQ(manager->Status().detail,
            "Не удалось восстановить соединение. Попробуйте подключиться снова");
  // Read without waiting, as are the commands and the lock below, so the test depends on the
  // teardown and this line being finished before the status reads error.
  EXPECT_EQ(Logs().back(), "lumitrove tunnel: recovery failed: no physical network");
  EXPECT_EQ(runner->commands(), kFullTeardown);
  EXPECT_FALSE(Exists(dir + "/net-state.json"));
  EXPECT_TRUE(LockIsFree());
}

// A recovery that gives up carries the account of its last attempt, as a failed connect does:
// how far it got and why it failed.
TEST_F(ManagerTest, AFailedRecoveryCarriesTheAccountOfItsLastAttempt) {
  struct Case {
    const char* name;
    std::function<void()> break_it;
    AttemptStage stage;
    // The silent server's reason depends on whether the first tunnel's handshake still lies
    // within the check's slack, which it does in a test this fast.
    std::optional<AttemptReason> reason;
  } cases[] = {
      {"network gone", [this] { SetDiscoverFails(true); }, AttemptStage::kPrepare,
       AttemptReason::kNetworkFailed},
      {"server silent",
       [this] {
         // Set before the engine is failed, so that the rebuild which follows meets a server that
         // does not answer.
         script->probe_error = "no handshake";
         script->FailCurrent();
       },
       AttemptStage::kHandshake, std::nullopt},
  };
  // runner and script carry over from one case to the next, while the manager is new each time.
  // That is why the script and discovery are restored before the case ends.
  for (const Case& c : cases) {
    SetUp();
    Start();
    ConnectOk();
    c.break_it();
    ASSERT_TRUE(WaitFor([](const StatusRecord& s) { return s.stage == Stage::kError; })) << c.name;
    const StatusRecord s = manager->Status();
    EXPECT_EQ(s.detail, "Не удалось восстановить соединение. Попробуйте подключиться снова");
    ASSERT_TRUE(s.diagnostics.has_value()) << c.name;
    EXPECT_EQ(s.diagnostics->stage, c.stage) << c.name;
    if (c.reason) {
      EXPECT_EQ(s.diagnostics->reason, *c.reason) << c.name;
    }
    // With the network gone, an attempt stops before the peer's address is worked out, so there is
    // no endpoint to report. The silent server was at least dialled.
    EXPECT_EQ(s.diagnostics->endpoints.empty(), c.stage == AttemptStage::kPrepare) << c.name;
    // Recovery attempts belong to the connect they try to restore and do not raise its number.
    EXPECT_EQ(s.diagnostics->generation, 1u) << c.name;
    EXPECT_EQ(s.diagnostics->profile_hash, "50135a426adc") << c.name;
    ASSERT_FALSE(s.diagnostics->milestones.empty()) << c.name;
    EXPECT_EQ(s.diagnostics->milestones.front().stage, AttemptStage::kPrepare) << c.name;
    // A later connect starts without it.
    script->probe_error.reset();
    SetDiscoverFails(false);
    EXPECT_FALSE(ConnectOk(Args("req-2")).diagnostics.has_value()) << c.name;
    TearDown();
  }
}

TEST_F(ManagerTest, RecreatedInterfaceIsConfiguredAfreshBeforeTheEngineStarts) {
  Start();
  ConnectOk();
  runner->Clear();
  link_index = 8;  // lumitrove0 vanished; opening it again makes a new, bare interface
  // The engine has to fail as well, as it is the recovery that opens the device again and sees the
  // index go from 7 to 8.
  script->FailCurrent();
  ASSERT_TRUE(WaitFor([this](const StatusRecord& s) {
    std::lock_guard lock(script->mu);
    return s.stage == Stage::kConnected && script->built == 2;
  }));
  // The sequence of a first connect without the stale cleanup: the interface is new, so the
  // address, route and DNS steps are repeated in full, and the rules are loaded before the routes
  // as usual.
  EXPECT_EQ(runner->commands(), Join({kLink, kAddresses, kRules, kRoutes, kDns}));
  EXPECT_THAT(ReadFile(dir + "/net-state.json"), HasSubstr(R"("routes":["0.0.0.0/1",)"));
}

TEST_F(ManagerTest, RecreatedInterfaceThatCannotBeConfiguredNeverReportsConnected) {
  Start();
  ConnectOk();
  runner->Clear();
  // Set after the connect, so the first tunnel comes up normally and the recovery is what fails,
  // at the first IPv6 route.
  runner->FailWhenStartsWith("ip -6 route add");
  link_index = 8;
  script->FailCurrent();
  // Waits for the old connected state to pass first; otherwise it would be the first entry in
  // stages and fail the check below.
  ASSERT_TRUE(WaitFor([](const StatusRecord& s) { return s.stage != Stage::kConnected; }));
  std::vector<Stage> stages;
  // The predicate also collects: it notes a stage whenever it differs from the last one seen,
  // until the recovery gives up.
  ASSERT_TRUE(WaitFor([&](const StatusRecord& s) {
    if (stages.empty() || stages.back() != s.stage) stages.push_back(s.stage);
    return s.stage == Stage::kError;
  }));
  EXPECT_THAT(stages, ::testing::Not(Contains(Stage::kConnected)));
  EXPECT_EQ(script->built, 1);  // no engine on a half-configured interface
  EXPECT_EQ(Logs().back(),
            "lumitrove tunnel: recovery failed: recreated tunnel interface: ip -6 route add "
            "8000::/1 dev lumitrove0: failed");
  // Each failed attempt removed the half-configured interface before the next one.
  const Commands commands = runner->commands();
  // A lower bound, since the final teardown may delete the link once more after the last attempt.
  EXPECT_GE(std::count(commands.begin(), commands.end(), "ip link del dev lumitrove0"), 4);
  EXPECT_TRUE(LockIsFree());
}

TEST_F(ManagerTest, DisconnectDuringRecoveryEndsItFirst) {
  // The long pause holds the recovery between two attempts, so the disconnect is sure to arrive
  // while it is waiting. The pause has to be cut short, or the call would take 20 s.
  Start([](ManagerOptions& o) { o.retry_pause = 20s; });
  ConnectOk();
  SetDiscoverFails(true);
  ASSERT_TRUE(WaitFor([](const StatusRecord& s) { return s.stage == Stage::kConnecting; }));
  StatusRecord off = manager->Disconnect("");
  EXPECT_EQ(off, StatusRecord::Reset());
  std::vector<std::string> logs = Logs();
  ASSERT_GE(logs.size(), 2u);
  // The recovery's own last line comes before the disconnect's, which shows that it had ended
  // before the teardown was reported.
  EXPECT_EQ(logs[logs.size() - 2], "lumitrove tunnel: recovery failed: no physical network");
  EXPECT_EQ(logs.back(), "lumitrove tunnel: disconnected");
}

TEST_F(ManagerTest, CloseRemovesTheTunnelAndRefusesLaterConnects) {
  Start();
  ConnectOk();
  runner->Clear();
  manager->Close();
  EXPECT_EQ(runner->commands(), kFullTeardown);
  EXPECT_TRUE(LockIsFree());
  runner->Clear();
  base::Result<StatusRecord> s = manager->Connect(base::Context(), Args());
  ASSERT_TRUE(s.ok());
  // After Close a connect is not an error: it returns the reset record and runs nothing.
  EXPECT_EQ(*s, StatusRecord::Reset());
  EXPECT_THAT(runner->commands(), IsEmpty());
  manager->Close();  // a second close does nothing
}

TEST_F(ManagerTest, CancelledSessionStopsAtTheNextCheckOrFailsTheRunningCommandsStep) {
  // command_cut_short decides whether the running command feels the cancel. If it does, the
  // command fails and its step reports an error. If not, it completes and the check after the step
  // ends the connect as disconnected.
  struct Case {
    const char* cancel_at;  // the command during which the session's context is cancelled
    bool command_cut_short;
    Stage stage;
    const char* detail;
  };
  const Case cases[] = {
      // The rules were loaded before the cancel took hold: the check after them notices.
      {"nft -f", false, Stage::kDisconnected, "Отключено"},
      // The running command is cut short: that step's own failure.
      {"ip link set", true, Stage::kError, "Не удалось настроить сетевой интерфейс"},
      {"ip route add 0.0.0.0/1", true, Stage::kError, "Не удалось настроить маршруты подключения"},
      {"resolvectl dns", true, Stage::kError, "Не удалось настроить DNS подключения"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel_at);
    // The old manager is destroyed before its runner is replaced. script is kept, since no case
    // gets as far as building an engine and its count stays at zero.
    TearDown();
    runner = std::make_shared<testing::RecordingRunner>();
    SetUp();
    Start();
    base::Context session = base::Context().WithCancel();
    runner->honour_context = c.command_cut_short;
    runner->on_command = [&](const std::string& line) {
      // Matches by prefix, so "nft -f" does not react to "nft delete", and the route case cancels
      // at the first route.
      if (line.rfind(c.cancel_at, 0) == 0) session.Cancel();
    };
    base::Result<StatusRecord> s = manager->Connect(session, Args());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->stage, c.stage);
    EXPECT_EQ(s->detail, c.detail);
    EXPECT_EQ(script->built, 0);
    // The undo runs on its own context, so it is complete although the session ended.
    const Commands commands = runner->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "ip link del dev lumitrove0");
    EXPECT_TRUE(LockIsFree());
  }
}

}  // namespace
}  // namespace lumitrove::tunnel
