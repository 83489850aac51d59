// The helper program itself, run as root inside private mount and network namespaces: a
// recording pkcheck and a group database with the group `lumitrove` are bound over the
// system's own, and whatever the tunnel manager does stays away from the host's network.

#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/files.h"
#include "base/testing/sanitizers.h"
#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::helper {
namespace {

using base::testing::ReadFile;

using namespace std::chrono_literals;
using base::testing::Eventually;
using common::testing::MakeDir;
using common::testing::WriteFile;

int ExitCode(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_ROOT();
    if (!rigs::RunCommand({"unshare", "--mount", "--net", "--propagation", "private", "true"})
             .ok()) {
      GTEST_SKIP() << "no private mount namespaces here";
    }
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    MakeDir(tmp_.File("lib"));
    // The socket directory's parent exists, as /run does on a system: the helper runs with its
    // unit's file-creation mask 0077, under which a parent it made would be closed to brokers.
    MakeDir(tmp_.File("run"));
    // The installed broker: a peer that prints the frames it is sent, or misbehaves on request.
    std::filesystem::copy_file(LUMITROVE_BROKER_STAND_IN, broker_);
    ASSERT_EQ(::chmod(broker_.c_str(), 0755), 0);
    SetPkcheckExit(0);
    WriteFile(tmp_.File("pkcheck"),
              "#!/bin/sh\nprintf '%s ' \"$@\" >> " + tmp_.File("pkcheck.log") + "\necho >> " +
                  tmp_.File("pkcheck.log") + "\nexit $(cat " + tmp_.File("pkcheck.exit") + ")\n",
              0755);
    MakeDir(tmp_.File("bin"));
    WriteFile(tmp_.File("bin/resolvectl"),
              "#!/bin/sh\necho \"$*\" >> " + tmp_.File("resolvectl.log") + "\n", 0755);
    while (::getgrgid(gid_) != nullptr) ++gid_;
    // The helper sees the host's groups without any lumitrove group of the host's own (an
    // installed package has one), plus, unless a test says otherwise, the test's lumitrove.
    std::string others = common::testing::HostGroupsWithoutLumitrove();
    WriteFile(tmp_.File("group-without"), others);
    WriteFile(tmp_.File("group"), others + "lumitrove:x:" + std::to_string(gid_) + ":\n");
  }

  void SetPkcheckExit(int code) { WriteFile(tmp_.File("pkcheck.exit"), std::to_string(code)); }

  // polkit keeps every check of uid pending until Unstall(), then refuses it; others pass.
  void StallPolkitFor(uid_t uid) {
    WriteFile(tmp_.File("pkcheck"),
              "#!/bin/sh\ncase \"$4\" in *," + std::to_string(uid) + ")\n  while [ ! -e " +
                  tmp_.File("unstalled") + " ]; do sleep 0.05; done\n  exit 1;;\nesac\nexit 0\n",
              0755);
  }
  void Unstall() { WriteFile(tmp_.File("unstalled"), ""); }

  // The helper as a root service in its own mount namespace, and in a network namespace of its
  // own unless one is given. A recording resolvectl comes first on its PATH.
  rigs::Process StartHelper(const std::vector<std::string>& args, bool with_group = true,
                            const rigs::Netns* network = nullptr) {
    std::string script = "mount --bind " + tmp_.File("pkcheck") + " /usr/bin/pkcheck && ";
    script +=
        "mount --bind " + tmp_.File(with_group ? "group" : "group-without") + " /etc/group && ";
    // The soft descriptor limit a service gets unless its unit says otherwise.
    script += "ulimit -n 1024 && ";
    // Confined as its unit confines it: capabilities, system calls, address families and
    // namespaces. A sanitized helper's leak checker needs ptrace at exit as well.
    std::string confined = std::string(LUMITROVE_UNIT_CONFINEMENT) + " " + LUMITROVE_HELPER_UNIT;
    if (base::testing::kAddressSanitized) {
      confined = "LUMITROVE_CONFINEMENT_ALSO_ALLOW=ptrace " + confined;
    }
    script += "PATH=" + tmp_.File("bin") + ":$PATH exec env " + confined + " " +
              std::string(LUMITROVE_HELPER);
    for (const std::string& a : args) script += " '" + a + "'";
    if (network != nullptr) {
      return rigs::Spawn(
          network->Exec({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}));
    }
    return rigs::Spawn(
        {"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script});
  }

  std::vector<std::string> DefaultArgs() {
    return {"-socket", socket_, "--state-root=" + tmp_.File("users"), "-broker-path", broker_};
  }

  rigs::Process StartServing(const rigs::Netns* network = nullptr) {
    rigs::Process helper = StartHelper(DefaultArgs(), /*with_group=*/true, network);
    // Brokers run where the helper does, as on a desktop: it admits peers of its own mount
    // namespace only, and finds their end of a connection in its own network namespace.
    helper_pid_ = helper.pid();
    // The socket file appears before its owner and mode are set; the log line comes after.
    EXPECT_TRUE(
        Eventually([&] { return helper.Output().find("listening on") != std::string::npos; }, 10s))
        << helper.Output();
    return helper;
  }

  // A broker of the test user (a member of `lumitrove`) run from the given executable.
  std::vector<std::string> AsUser(const std::string& exe, std::vector<std::string> args) {
    return AsUser(uid_, exe, std::move(args));
  }
  // The same for another member of the group, with room for thousands of descriptors.
  std::vector<std::string> AsUser(uid_t uid, const std::string& exe,
                                  std::vector<std::string> args) {
    std::vector<std::string> argv = {"nsenter",
                                     "--mount=/proc/" + std::to_string(helper_pid_) + "/ns/mnt",
                                     "--net=/proc/" + std::to_string(helper_pid_) + "/ns/net",
                                     "prlimit",
                                     "--nofile=8192",
                                     "setpriv",
                                     "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid),
                                     "--groups=" + std::to_string(gid_),
                                     exe,
                                     socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  rigs::TempDir tmp_;
  std::string broker_ = tmp_.File("lib/LumitroveBroker");
  std::string socket_ = tmp_.File("run/lumitrove/helper.sock");
  uid_t uid_ = 61000 + static_cast<uid_t>(::getpid() % 4000);
  pid_t helper_pid_ = 0;
  // Apart from the range of uid_, which the test user also takes as its own group id.
  gid_t gid_ = 70000 + static_cast<gid_t>(::getpid() % 20000);
};

TEST_F(HelperProgramTest, ExitCodesOfBadStarts) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  const std::string helper = LUMITROVE_HELPER;
  const std::string dir = tmp_.File("never");
  const Case cases[] = {
      {{helper, "-bogus"}, 2},
      {{helper, "-socket"}, 2},
      {{helper, "-h", "-socket", dir + "/s"}, 0},
      {{helper, "--help"}, 0},
      {{"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(uid_),
        "--clear-groups", helper, "-socket", dir + "/s"},
       2},
  };
  for (const Case& c : cases) {
    rigs::CommandResult r = rigs::RunCommand(c.argv);
    EXPECT_EQ(r.exit_code, c.code) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(r.output, "") << ::testing::PrintToString(c.argv);
  }
  EXPECT_NE(::access(dir.c_str(), F_OK), 0) << "nothing was touched";
}

TEST_F(HelperProgramTest, WithoutTheGroupTheStartFails) {
  rigs::Process helper = StartHelper(DefaultArgs(), /*with_group=*/false);
  EXPECT_EQ(ExitCode(helper.Wait()), 2);
  EXPECT_EQ(helper.Output(),
            "lumitrove-helper: listener setup failed: lumitrove group is required\n");
}

TEST_F(HelperProgramTest, SocketModesOwnersAndStopOnSigterm) {
  rigs::Process helper = StartServing();
  struct stat st {};
  ASSERT_EQ(::lstat(tmp_.File("run/lumitrove").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, gid_);
  // The helper of every case runs confined as its unit confines it.
  const std::string status = ReadFile("/proc/" + std::to_string(helper_pid_) + "/status");
  EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
  const std::size_t bounding = status.find("\nCapBnd:\t");
  ASSERT_NE(bounding, std::string::npos) << status;
  const uint64_t caps = std::stoull(status.substr(bounding + 9, 16), nullptr, 16);
  EXPECT_NE(caps & (uint64_t{1} << CAP_NET_ADMIN), 0u) << status;
  EXPECT_EQ(caps & ((uint64_t{1} << CAP_DAC_OVERRIDE) | (uint64_t{1} << CAP_SYS_MODULE)), 0u)
      << status;

  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0);
  EXPECT_EQ(helper.Output(), "lumitrove-helper: listening on " + socket_ +
                                 "\nlumitrove-helper: shutdown complete, 0 connection(s) closed"
                                 "\nlumitrove-helper: stopped\n");
  EXPECT_NE(::access(socket_.c_str(), F_OK), 0) << "the socket file is removed";
}

TEST_F(HelperProgramTest, RealAdmissionAsksPolkitForTheBrokerProcess) {
  rigs::Process helper = StartServing();
  SetPkcheckExit(1);
  rigs::Process broker = rigs::Spawn(AsUser(broker_, {"--wait"}));
  const pid_t broker_pid = broker.pid();
  EXPECT_EQ(ExitCode(broker.Wait()), 0);
  EXPECT_EQ(broker.Output(),
            "{\"id\":0,\"result\":null,\"error\":{\"code\":\"not_authorized\",\"message\":"
            "\"Настройка защищённого соединения не разрешена\"}}\nclosed\n");
  std::string asked = ReadFile(tmp_.File("pkcheck.log"));
  const std::string prefix =
      "--action-id net.lumitrove.vpn --process " + std::to_string(broker_pid) + ",";
  EXPECT_EQ(asked.substr(0, prefix.size()), prefix) << asked;
  EXPECT_NE(asked.find("," + std::to_string(uid_) + " \n"), std::string::npos) << asked;

  // The same program from another path is not the installed broker; polkit is not asked.
  ::unlink(tmp_.File("pkcheck.log").c_str());
  const std::string copy = tmp_.File("lib/copy");
  std::filesystem::copy_file(broker_, copy);
  rigs::Process other = rigs::Spawn(AsUser(copy, {"--wait"}));
  EXPECT_EQ(ExitCode(other.Wait()), 0);
  EXPECT_EQ(other.Output(),
            "{\"id\":0,\"result\":null,\"error\":{\"code\":\"access_denied\",\"message\":"
            "\"Подключающийся процесс не является установленным приложением\"}}\nclosed\n");
  EXPECT_EQ(ReadFile(tmp_.File("pkcheck.log")), "");

  // A user outside the group is stopped by the socket's mode before any check.
  rigs::Process outsider =
      rigs::Spawn({"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(uid_),
                   "--clear-groups", broker_, socket_});
  EXPECT_EQ(ExitCode(outsider.Wait()), 3);
  EXPECT_EQ(outsider.Output(), "connect failed: Permission denied\n");
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0);
}

TEST_F(HelperProgramTest, AdmittedBrokersAreServedUntilSigterm) {
  rigs::Process helper = StartServing();
  const std::string status = R"({"id":1,"channel":"lumitrove/vpn","method":"status"})";
  const std::string hello =
      "{\"id\":0,\"result\":{\"authenticated\":true,\"uid\":" + std::to_string(uid_) + "}}\n";
  const std::string answer =
      R"({"id":1,"result":{"stage":"disconnected","detail":"Отключено","confirmed":true,)"
      R"("rxBytes":0,"txBytes":0,"lastHandshakeAtMillis":0}})"
      "\n";
  rigs::Process kept = rigs::Spawn(AsUser(broker_, {"--wait", status}));
  rigs::Process other = rigs::Spawn(AsUser(broker_, {"--wait", status}));
  for (rigs::Process* broker : {&kept, &other}) {
    ASSERT_TRUE(Eventually([&] { return broker->Output() == hello + answer; }, 10s))
        << broker->Output() << helper.Output();
  }
  struct stat st {};
  ASSERT_EQ(::lstat(tmp_.File("users/" + std::to_string(uid_)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);

  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0);
  EXPECT_EQ(ExitCode(kept.Wait()), 0);
  EXPECT_EQ(kept.Output(), hello + answer + "closed\n");
  EXPECT_EQ(helper.Output(), "lumitrove-helper: listening on " + socket_ +
                                 "\nlumitrove-helper: session opened uid=" + std::to_string(uid_) +
                                 "\nlumitrove-helper: lumitrove tunnel: disconnected"
                                 "\nlumitrove-helper: session closed uid=" +
                                 std::to_string(uid_) +
                                 "\nlumitrove-helper: shutdown complete, 2 connection(s) closed"
                                 "\nlumitrove-helper: stopped\n");
  EXPECT_NE(::access(socket_.c_str(), F_OK), 0);
}

// Resident memory of a process in KiB (VmRSS).
long ResidentKiB(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A number the hostile peer printed as "<key>=<number>", -1 without one.
long Figure(const std::string& output, const std::string& key) {
  size_t at = output.find(key + "=");
  return at == std::string::npos ? -1 : std::stol(output.substr(at + key.size() + 1));
}

const char kStatus[] = R"({"id":1,"channel":"lumitrove/vpn","method":"status"})";
const char kStatusAnswer[] =
    R"({"id":1,"result":{"stage":"disconnected","detail":"Отключено","confirmed":true,)"
    R"("rxBytes":0,"txBytes":0,"lastHandshakeAtMillis":0}})";

// Another member of the group, whom polkit never answers, opens 3,000 connections while the
// session user is connected: the helper holds a bounded number awaiting admission, closes the
// rest at once, keeps its descriptors and keeps serving the session user.
TEST_F(HelperProgramTest, AConnectionFloodIsBoundedAndLeavesTheSessionAlone) {
  const uid_t flooder = uid_ + 1;
  StallPolkitFor(flooder);
  rigs::Process helper = StartServing();
  const std::string hello =
      "{\"id\":0,\"result\":{\"authenticated\":true,\"uid\":" + std::to_string(uid_) + "}}\n";
  rigs::Process owner = rigs::Spawn(AsUser(broker_, {"--wait", kStatus}));
  ASSERT_TRUE(Eventually([&] { return owner.Output() == hello + kStatusAnswer + "\n"; }, 10s))
      << owner.Output() << helper.Output();
  const long before = ResidentKiB(helper.pid());

  rigs::Process flood = rigs::Spawn(AsUser(flooder, broker_, {"--flood", "3000"}));
  ASSERT_TRUE(Eventually([&] { return Figure(flood.Output(), "held") >= 0; }, 30s))
      << flood.Output() << helper.Output();
  const long held = Figure(flood.Output(), "held");
  const long after = ResidentKiB(helper.pid());
  std::printf("flood: %s helper memory %ld KiB before, %ld KiB after\n", flood.Output().c_str(),
              before, after);
  EXPECT_TRUE(helper.Running()) << helper.Output();
  EXPECT_EQ(Figure(flood.Output(), "connected"), 3000);
  EXPECT_LE(held, 16) << "connections awaiting admission are bounded per user";

  // The session user is still served, on the kept connection's session and on a new one.
  rigs::Process again = rigs::Spawn(AsUser(broker_, {kStatus}));
  EXPECT_EQ(ExitCode(again.Wait()), 0);
  EXPECT_EQ(again.Output(), hello + kStatusAnswer + "\n") << helper.Output();
  EXPECT_EQ(owner.Output(), hello + kStatusAnswer + "\n") << "the kept connection is open";

  flood.Stop(SIGKILL);
  Unstall();
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
  EXPECT_EQ(helper.Output().find("serve failed"), std::string::npos) << helper.Output();
}

// The session user opens 40 connections and announces an 8 MiB body on each without sending
// any of it: the helper admits a bounded number and spends memory only on what arrives.
TEST_F(HelperProgramTest, AnnouncedLargeFramesCostOnlyWhatArrives) {
  rigs::Process helper = StartServing();
  const long before = ResidentKiB(helper.pid());
  rigs::Process peer = rigs::Spawn(AsUser(broker_, {"--large-frames", "40"}));
  ASSERT_TRUE(Eventually([&] { return Figure(peer.Output(), "admitted") >= 0; }, 30s))
      << peer.Output() << helper.Output();
  // The helper reads the headers as they come; the largest of a second's samples is what
  // they cost.
  long after = 0;
  for (int i = 0; i < 10; ++i) {
    after = std::max(after, ResidentKiB(helper.pid()));
    std::this_thread::sleep_for(100ms);
  }
  std::printf("large frames: %s helper memory %ld KiB before, %ld KiB after\n",
              peer.Output().c_str(), before, after);
  EXPECT_TRUE(helper.Running()) << helper.Output();
  EXPECT_LE(Figure(peer.Output(), "admitted"), 32) << "a session holds a bounded number";
  EXPECT_LT(after - before, 64 * 1024) << "no buffer ahead of the bytes";
  peer.Stop(SIGKILL);
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
}

// Two ways of passing for the installed broker without being it: a program that connects and
// then executes the broker, and a private mount namespace with another file bound over the
// broker's path. Neither is ever greeted.
TEST_F(HelperProgramTest, PeersThatOnlyLookLikeTheInstalledBrokerAreRefused) {
  const std::string impostor = tmp_.File("lib/impostor");
  std::filesystem::copy_file(broker_, impostor);
  rigs::Process helper = StartServing();
  const std::string net = "--net=/proc/" + std::to_string(helper.pid()) + "/ns/net";
  const std::string mnt = "--mount=/proc/" + std::to_string(helper.pid()) + "/ns/mnt " + net;
  const std::string user = "--reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(uid_) +
                           " --groups=" + std::to_string(gid_);
  // The race of an exec after the connect is tried as often as the time allows, at least a few
  // times: a busy machine tries less often, never fails for it.
  struct Case {
    const char* name;
    std::string script;
    int tries;
    std::chrono::seconds within;
  };
  const Case cases[] = {
      {"exec after connect",
       "exec nsenter " + mnt + " setpriv " + user + " " + impostor + " " + socket_ +
           " --exec-after-connect " + broker_,
       50, 30s},
      {"another file bound over the broker path",
       "exec nsenter " + net + " unshare --mount --propagation private sh -c 'mount --bind " +
           impostor + " " + broker_ + " && exec setpriv " + user + " " + broker_ + " " + socket_ +
           "'",
       3, 0s},
  };
  for (const Case& c : cases) {
    int greeted = 0;
    int tried = 0;
    const auto end = std::chrono::steady_clock::now() + c.within;
    for (; tried < c.tries && (tried < 3 || std::chrono::steady_clock::now() < end); ++tried) {
      rigs::CommandResult r = rigs::RunShell(c.script);
      if (r.output.find("\"authenticated\":true") != std::string::npos) ++greeted;
      EXPECT_NE(r.output.find("\"code\":\"access_denied\""), std::string::npos)
          << c.name << ": " << r.output;
    }
    std::printf("%s: %d of %d greeted\n", c.name, greeted, tried);
    EXPECT_EQ(greeted, 0) << c.name;
  }
  // The installed broker itself is still admitted.
  rigs::Process broker = rigs::Spawn(AsUser(broker_, {kStatus}));
  EXPECT_EQ(ExitCode(broker.Wait()), 0);
  EXPECT_NE(broker.Output().find("\"authenticated\":true"), std::string::npos) << broker.Output();
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
}

// A JSON text literal of any text.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Hex(const std::string& base64) {
  return rigs::MustRunShell("echo " + base64 + " | base64 -d | od -An -tx1 | tr -d ' \\n'");
}

// The helper serves inside a client namespace whose uplink leads to a server namespace with
// wireguard-go as the tunnel server:
//   client: up0 10.77.0.2/24, default via 10.77.0.1; the tunnel's address 10.9.0.2/32
//   server: dn0 10.77.0.1/24, wireguard-go on 51820 with 10.9.0.1/24
// Nothing is ever sent towards an address outside the rig.
class TunnelRig {
 public:
  explicit TunnelRig(const rigs::TempDir& tmp) {
    rigs::Link(client, "up0", server, "dn0");
    client.MustRunShell(
        "ip addr add 10.77.0.2/24 dev up0 && ip route add default via 10.77.0.1 dev up0");
    server.MustRunShell("ip addr add 10.77.0.1/24 dev dn0");
    const std::string server_key = rigs::MustRunShell("wg genkey | tr -d '\\n'");
    const std::string client_key = rigs::MustRunShell("wg genkey | tr -d '\\n'");
    const std::string server_pub =
        rigs::MustRunShell("echo " + server_key + " | wg pubkey | tr -d '\\n'");
    const std::string client_pub =
        rigs::MustRunShell("echo " + client_key + " | wg pubkey | tr -d '\\n'");
    WriteFile(tmp.File("server.key"), server_key + "\n", 0600);
    wireguard = rigs::StartWireguardGo(server, wg);
    server.MustRunShell("wg set " + wg + " private-key " + tmp.File("server.key") +
                        " listen-port 51820 peer " + client_pub +
                        " allowed-ips 10.9.0.2/32 && ip addr add 10.9.0.1/24 dev " + wg +
                        " && ip link set " + wg + " up");
    settings_ = "private_key=" + Hex(client_key) + "\npublic_key=" + Hex(server_pub) +
                "\nendpoint=10.77.0.1:51820\n" + "allowed_ip=10.9.0.0/24\n";
    // A client key the server was never told of: its handshakes go unanswered.
    const std::string stranger_key = rigs::MustRunShell("wg genkey | tr -d '\\n'");
    stranger_settings_ = "private_key=" + Hex(stranger_key) + "\npublic_key=" + Hex(server_pub) +
                         "\nendpoint=10.77.0.1:51820\n" + "allowed_ip=10.9.0.0/24\n";
  }

  // A connect request for the rig's server; routes is a JSON list of prefixes, site_routing
  // the JSON of its site settings, if any.
  std::string Connect(const std::string& request_id,
                      const std::string& routes = R"(["10.9.0.0/24"])",
                      bool known_to_the_server = true, const std::string& site_routing = "") const {
    const std::string payload =
        "{\"settings\":" + Quoted(known_to_the_server ? settings_ : stranger_settings_) +
        R"(,"addresses":["10.9.0.2/32"],"routes":)" + routes +
        R"(,"dnsServers":["10.9.0.1"],"mtu":1420})";
    return R"({"id":1,"channel":"lumitrove/vpn","method":"connect","args":{)"
           R"("profileId":"rig-profile","requestId":")" +
           request_id + R"(","runtimeConfigPayload":)" + Quoted(payload) +
           (site_routing.empty() ? "" : R"(,"siteRouting":)" + site_routing) + "}}";
  }

  rigs::Netns client{"hcl"};
  rigs::Netns server{"hsv"};
  const std::string wg = rigs::UniqueName("hwg");
  rigs::Process wireguard;

 private:
  std::string settings_;
  std::string stranger_settings_;
};

const char kLinkState[] = "ip link show dev lumitrove0 >/dev/null 2>&1 && echo up || echo gone";
const char kTableState[] =
    "nft list table inet lumitrove_client >/dev/null 2>&1 && echo table || echo none";
constexpr std::chrono::seconds kConnectLimit = 60s;

// The split tunnel's probe is the handshake and a datagram to the server's side of the tunnel.
TEST_F(HelperProgramTest, AnAdmittedBrokerConnectsAndDisconnectsARealTunnel) {
  LUMITROVE_REQUIRE_RIG();
  TunnelRig rig(tmp_);
  rigs::Netns& client = rig.client;
  rigs::Netns& server = rig.server;
  const std::string& wg = rig.wg;
  rigs::Process helper = StartServing(&client);
  auto connect = [&](const std::string& request_id) { return rig.Connect(request_id); };
  const std::string hello =
      "{\"id\":0,\"result\":{\"authenticated\":true,\"uid\":" + std::to_string(uid_) + "}}\n";
  const std::string link = kLinkState;
  const std::chrono::seconds limit = kConnectLimit;

  // The broker keeps its connection, and with it the session, open.
  rigs::Process owner = rigs::Spawn(AsUser(broker_, {"--wait", connect("rig-1")}));
  ASSERT_TRUE(
      Eventually([&] { return owner.Output().find("\"stage\"") != std::string::npos; }, limit))
      << owner.Output() << helper.Output();
  ASSERT_EQ(owner.Output().rfind(hello, 0), 0u) << owner.Output();
  ASSERT_NE(owner.Output().find(R"("stage":"connected")"), std::string::npos)
      << owner.Output() << helper.Output();
  EXPECT_EQ(client.RunShell(link).output, "up\n");
  // Root is not confined: its echo request goes through the tunnel to the server's side.
  EXPECT_TRUE(client.RunShell("ping -c 1 -W 10 10.9.0.1").ok()) << helper.Output();
  EXPECT_NE(server.MustRunShell("wg show " + wg + " latest-handshakes | awk '{print $2}'"), "0\n");

  rigs::Process other = rigs::Spawn(AsUser(
      broker_,
      {R"({"id":1,"channel":"lumitrove/vpn","method":"disconnect","args":{"requestId":"rig-1"}})"}));
  EXPECT_EQ(ExitCode(other.Wait()), 0);
  EXPECT_NE(other.Output().find(R"("stage":"disconnected")"), std::string::npos)
      << other.Output() << helper.Output();
  EXPECT_EQ(client.RunShell(link).output, "gone\n");
  EXPECT_EQ(client.RunShell("ip route | grep lumitrove0").output, "");

  // A tunnel still up when the helper stops is taken down with it.
  rigs::Process again = rigs::Spawn(AsUser(broker_, {"--wait", connect("rig-2")}));
  ASSERT_TRUE(
      Eventually([&] { return again.Output().find("\"stage\"") != std::string::npos; }, limit))
      << again.Output() << helper.Output();
  ASSERT_NE(again.Output().find(R"("stage":"connected")"), std::string::npos) << again.Output();
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
  EXPECT_EQ(ExitCode(owner.Wait()), 0);
  EXPECT_EQ(ExitCode(again.Wait()), 0);
  EXPECT_EQ(client.RunShell(link).output, "gone\n") << helper.Output();
  EXPECT_NE(::access(socket_.c_str(), F_OK), 0);
  const std::string up =
      "lumitrove-helper: lumitrove tunnel: connected profile=\"rig-profile\" "
      "physical=\"up0\"\n";
  const std::string down = "lumitrove-helper: lumitrove tunnel: disconnected\n";
  EXPECT_EQ(helper.Output(), "lumitrove-helper: listening on " + socket_ +
                                 "\nlumitrove-helper: session opened uid=" + std::to_string(uid_) +
                                 "\n" + up + down + up + down +
                                 "lumitrove-helper: session closed uid=" + std::to_string(uid_) +
                                 "\nlumitrove-helper: shutdown complete, 2 connection(s) closed"
                                 "\nlumitrove-helper: stopped\n");
}

// A server that does not know the client's key never answers its handshake. The error status
// carries the attempt's account: how far it got, the server's numeric endpoint, the network,
// and nothing of the profile but a hash of its id.
TEST_F(HelperProgramTest, AFailedConnectReportsHowFarItGot) {
  LUMITROVE_REQUIRE_RIG();
  TunnelRig rig(tmp_);
  rigs::Process helper = StartServing(&rig.client);
  rigs::Process owner = rigs::Spawn(
      AsUser(broker_, {rig.Connect("stranger-1", R"(["10.9.0.0/24"])", /*known=*/false)}));
  EXPECT_EQ(ExitCode(owner.Wait()), 0);
  const std::string out = owner.Output();
  ASSERT_NE(out.find(R"("stage":"error")"), std::string::npos) << out << helper.Output();
  const size_t at = out.find(R"("diagnostics":{"schemaVersion":1,)");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string report = out.substr(at);
  for (const char* part : {
           R"("versionName":"1.1.54","versionCode":62,)",
           R"("endpointCount":1,)",
           R"("endpoints":["10.77.0.1:51820"],"networkKind":"ethernet","networkValidated":true,)",
           R"("ipv4":{"available":true,"protected":true,"bound":true},)",
           R"("ipv6":{"available":false,"protected":true,"bound":false},)",
           R"("stage":"handshake","reasonCode":"handshake_timeout","handshakeObserved":false,)",
       }) {
    EXPECT_NE(report.find(part), std::string::npos) << part << " in " << report;
  }
  EXPECT_EQ(report.find("rig-profile"), std::string::npos) << report;
  EXPECT_EQ(rig.client.RunShell(kLinkState).output, "gone\n");
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
}

// While the session user sends datagrams towards the uplink without pause, the broker switches
// location three times. Its fail-closed table stays in place through every switch, so not one
// datagram of that user is seen on the physical side.
TEST_F(HelperProgramTest, SwitchingLocationsLeaksNothingOutsideTheTunnel) {
  LUMITROVE_REQUIRE_RIG();
  TunnelRig rig(tmp_);
  rig.server.MustRunShell(
      "nft add table inet watch && nft add chain inet watch in '{ type filter hook input "
      "priority 0; }' && nft add rule inet watch in ip saddr 10.77.0.2 udp dport 9 counter");
  auto seen = [&] {
    std::string rules = rig.server.MustRunShell("nft list chain inet watch in");
    size_t at = rules.find("packets ");
    return at == std::string::npos ? -1 : std::stol(rules.substr(at + 8));
  };
  auto answers = [](const std::string& out, const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  rigs::Process helper = StartServing(&rig.client);
  const std::string full = R"(["0.0.0.0/0"])";
  rigs::Process owner = rigs::Spawn(AsUser(broker_, {"--wait", rig.Connect("switch-0", full)}));
  ASSERT_TRUE(
      Eventually([&] { return answers(owner.Output(), R"("stage":)") == 1; }, kConnectLimit))
      << owner.Output() << helper.Output();
  ASSERT_EQ(answers(owner.Output(), R"("stage":"connected")"), 1u) << owner.Output();

  rigs::Process sender =
      rig.client.Spawn({"setpriv", "--reuid=" + std::to_string(uid_),
                        "--regid=" + std::to_string(uid_), "--clear-groups", "bash", "-c",
                        "while :; do echo x >/dev/udp/10.77.0.1/9 2>/dev/null; done"});
  // Three connects on one connection, each answered before the next is sent.
  std::vector<std::string> switches;
  for (int i = 1; i <= 3; ++i) switches.push_back(rig.Connect("switch-" + std::to_string(i), full));
  rigs::Process switcher = rigs::Spawn(AsUser(broker_, switches));
  EXPECT_EQ(ExitCode(switcher.Wait()), 0);
  sender.Stop(SIGKILL);
  std::printf("datagrams seen on the physical side during three switches: %ld\n", seen());
  EXPECT_EQ(answers(switcher.Output(), R"("stage":"connected")"), 3u)
      << switcher.Output() << helper.Output();
  EXPECT_EQ(seen(), 0);
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
}

// Saving site exceptions while connected sends the same connect with the new site list. A
// stand-in for the system's resolver (root, so the fail-closed rules do not hold it) sends its
// lookups where systemd-resolved would: to the tunnel's resolver while lumitrove0 is there with
// its DNS set, else to the physical network's, which counts what reaches it. Nothing does
// while the tunnel is rebuilt with the new list.
TEST_F(HelperProgramTest, SavingSitesWhileConnectedSendsNoLookupToThePhysicalResolver) {
  LUMITROVE_REQUIRE_RIG();
  TunnelRig rig(tmp_);
  rig.server.MustRunShell(
      "nft add table inet watch && nft add chain inet watch in '{ type filter hook input "
      "priority 0; }' && nft add rule inet watch in ip saddr 10.77.0.2 udp dport 53 counter");
  auto lookups_seen = [&] {
    std::string rules = rig.server.MustRunShell("nft list chain inet watch in");
    size_t at = rules.find("packets ");
    return at == std::string::npos ? -1 : std::stol(rules.substr(at + 8));
  };
  rigs::Process helper = StartServing(&rig.client);
  const std::string full = R"(["0.0.0.0/0"])";
  rigs::Process owner = rigs::Spawn(AsUser(broker_, {"--wait", rig.Connect("sites-0", full)}));
  ASSERT_TRUE(Eventually([&] { return owner.Output().find(R"("stage":)") != std::string::npos; },
                         kConnectLimit))
      << owner.Output() << helper.Output();
  ASSERT_NE(owner.Output().find(R"("stage":"connected")"), std::string::npos) << owner.Output();

  const std::string log = tmp_.File("resolvectl.log");
  const std::string rounds = tmp_.File("resolver-rounds");
  rigs::Process resolver = rig.client.Spawn(
      {"bash", "-c",
       "while :; do if ip link show dev lumitrove0 >/dev/null 2>&1 && grep -E '^(dns|revert) "
       "lumitrove0' " +
           log +
           " | tail -n 1 | grep -q '^dns'; then to=198.18.0.1; else to=10.77.0.1; fi; "
           "echo q 2>/dev/null >/dev/udp/$to/53; echo -n . >>" +
           rounds + "; done"});
  auto rounds_done = [&] {
    struct stat st {};
    return ::stat(rounds.c_str(), &st) == 0 ? st.st_size : 0;
  };
  ASSERT_TRUE(Eventually([&] { return rounds_done() >= 20; }, 10s));
  EXPECT_EQ(lookups_seen(), 0) << "the connected tunnel's DNS is the resolver's";
  const size_t log_before = ReadFile(log).size();

  const std::string sites = R"({"enabled":true,"bypassRussianDomains":true,)"
                            R"("excludedDomains":["example.com"]})";
  rigs::Process save = rigs::Spawn(AsUser(broker_, {rig.Connect("sites-0", full, true, sites)}));
  EXPECT_EQ(ExitCode(save.Wait()), 0);
  EXPECT_NE(save.Output().find(R"("stage":"connected")"), std::string::npos)
      << save.Output() << helper.Output();
  const off_t after_save = rounds_done();
  ASSERT_TRUE(Eventually([&] { return rounds_done() >= after_save + 20; }, 10s));
  resolver.Stop(SIGKILL);
  std::printf("lookups seen by the physical resolver during the save: %ld\n", lookups_seen());
  EXPECT_EQ(lookups_seen(), 0);
  EXPECT_EQ(ReadFile(log).substr(log_before), "") << "the link's DNS was left as it was";
  EXPECT_EQ(rig.client.RunShell(kTableState).output, "table\n");
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
}

// The helper is killed while a full tunnel is up. Its next start removes the routes, the link
// and the link's DNS, so root and everyone else have their network back, but the session
// user's fail-closed table stays until that user disconnects.
TEST_F(HelperProgramTest, AfterAKilledRunTheNetworkIsUsableForOthersAndClosedForTheUser) {
  LUMITROVE_REQUIRE_RIG();
  TunnelRig rig(tmp_);
  const uid_t other = uid_ + 2;
  auto sends = [&](uid_t uid) {
    return rig.client
        .RunShell("setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                  " --clear-groups bash -c 'echo x >/dev/udp/10.77.0.1/9'")
        .ok();
  };
  const std::string root_reaches_uplink = "ping -c 1 -W 3 10.77.0.1";
  {
    rigs::Process helper = StartServing(&rig.client);
    rigs::Process owner =
        rigs::Spawn(AsUser(broker_, {"--wait", rig.Connect("kill-1", R"(["0.0.0.0/0"])")}));
    ASSERT_TRUE(Eventually([&] { return owner.Output().find("\"stage\"") != std::string::npos; },
                           kConnectLimit))
        << owner.Output() << helper.Output();
    ASSERT_NE(owner.Output().find(R"("stage":"connected")"), std::string::npos)
        << owner.Output() << helper.Output();
    helper.Stop(SIGKILL);
  }
  EXPECT_EQ(rig.client.RunShell(kLinkState).output, "up\n") << "the killed run left its link";

  rigs::Process helper = StartServing(&rig.client);
  EXPECT_EQ(rig.client.RunShell(kLinkState).output, "gone\n") << helper.Output();
  EXPECT_EQ(rig.client.RunShell("ip route | grep lumitrove0").output, "");
  EXPECT_EQ(rigs::RunShell("tail -n 1 " + tmp_.File("resolvectl.log")).output,
            "revert lumitrove0\n")
      << "the link's DNS is given back";
  EXPECT_TRUE(rig.client.RunShell(root_reaches_uplink).ok()) << "root has its network back";
  EXPECT_TRUE(sends(other)) << "another user has its network back";
  EXPECT_EQ(rig.client.RunShell(kTableState).output, "table\n");
  EXPECT_FALSE(sends(uid_)) << "the session user stays confined";

  rigs::Process disconnect =
      rigs::Spawn(AsUser(broker_, {R"({"id":1,"channel":"lumitrove/vpn","method":"disconnect"})"}));
  EXPECT_EQ(ExitCode(disconnect.Wait()), 0);
  EXPECT_NE(disconnect.Output().find(R"("stage":"disconnected")"), std::string::npos)
      << disconnect.Output();
  EXPECT_EQ(rig.client.RunShell(kTableState).output, "none\n") << helper.Output();
  EXPECT_TRUE(sends(uid_)) << "the user's disconnect opens the user's network";
  EXPECT_EQ(ExitCode(helper.Stop(SIGTERM)), 0) << helper.Output();
  EXPECT_NE(helper.Output().find("cleaned up after an earlier run uid=" + std::to_string(uid_)),
            std::string::npos)
      << helper.Output();
}

}  // namespace
}  // namespace lumitrove::helper
