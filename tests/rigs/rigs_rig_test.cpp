#include "tests/rigs/rig.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace lumitrove::rigs {
namespace {

using base::testing::Eventually;

TEST(RigTest, UniqueNamesFitAnInterfaceName) {
  std::string a = UniqueName("abcdefgh");
  std::string b = UniqueName("abcdefgh");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 15u);
  EXPECT_EQ(a.substr(0, 5), "abcde");
}

// A killed run of a process with the same id left a namespace under the name that comes next.
TEST(RigTest, UniqueNamesPassOverNamesLeftBehind) {
  LUMITROVE_REQUIRE_RIG();
  std::string first = UniqueName("left");
  if (first.back() == 'z') first = UniqueName("left");  // the count's last digit rolls over
  std::string next = first;
  next.back() = next.back() == '9' ? 'a' : static_cast<char>(next.back() + 1);
  ASSERT_TRUE(RunCommand({"ip", "netns", "add", next}).ok());
  const std::string got = UniqueName("left");
  RunCommand({"ip", "netns", "del", next});
  EXPECT_NE(got, next);
  EXPECT_EQ(got.substr(0, 4), "left");
}

TEST(RigTest, RunCapturesOutputAndExitCode) {
  CommandResult r = RunShell("echo hello; echo oops >&2; exit 3");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "hello\noops\n");
  EXPECT_EQ(RunShell("sleep 5", 1).exit_code, -1);
}

TEST(RigTest, LinkedNamespacesReachEachOtherAndVanish) {
  LUMITROVE_REQUIRE_RIG();
  std::string name_a;
  {
    Netns a("riga"), b("rigb");
    name_a = a.name();
    std::string ia = UniqueName("va"), ib = UniqueName("vb");
    Link(a, ia, b, ib);
    a.MustRunShell("ip addr add 192.0.2.1/24 dev " + ia);
    b.MustRunShell("ip addr add 192.0.2.2/24 dev " + ib);
    EXPECT_TRUE(a.RunShell("ping -c1 -W2 192.0.2.2").ok());

    Process sleeper = b.Spawn({"sleep", "60"});
    EXPECT_TRUE(sleeper.Running());

    // A socket made while inside belongs to the namespace: it sees only that namespace's links.
    auto inside = a.Enter();
    CommandResult links = RunShell("ip -o link show");
    EXPECT_NE(links.output.find(ia), std::string::npos);
  }
  EXPECT_FALSE(RunCommand({"ip", "netns", "pids", name_a}).ok());
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool NetnsExists(const std::string& name) { return Exists("/run/netns/" + name); }

TEST(RigTest, AFileLeftByAKilledProcessGoesWithIt) {
  TempDir dir;
  const std::string left = dir.File("left");
  Process process = Spawn({"sh", "-c", "touch " + left + " && exec sleep 60"});
  process.RemoveWhenGone(left);
  ASSERT_TRUE(Eventually([&] { return Exists(left); }));
  process.Stop(SIGKILL);
  EXPECT_FALSE(Exists(left));

  // Registered after the process is gone, the file goes at once.
  std::ofstream(left) << "x";
  process.RemoveWhenGone(left);
  EXPECT_FALSE(Exists(left));
}

// wireguard-go removes its configuration socket when asked to stop, never when killed, and a
// test's owners kill: the socket must go all the same.
TEST(RigTest, AKilledWireguardGoLeavesNoSocket) {
  LUMITROVE_REQUIRE_RIG();
  Netns ns("rigk");
  const std::string interface = UniqueName("rigw");
  const std::string socket = ConfigurationSocket(interface);
  {
    Process daemon = StartWireguardGo(ns, interface);
    ASSERT_TRUE(Exists(socket));
    EXPECT_TRUE(ns.RunShell("wg show " + interface).ok());
  }
  EXPECT_FALSE(Exists(socket));
}

// A test process killed outright (a runner's timeout) runs no destructor; its watcher removes
// the namespace with the daemon inside, the daemon's socket and the temporary directory.
TEST(RigTest, WhatAKilledTestProcessMadeGoesWithIt) {
  LUMITROVE_REQUIRE_RIG();
  CommandResult leaver = RunCommand({RIG_LEAVER}, 60);
  std::map<std::string, std::string> made;
  std::istringstream lines(leaver.output);
  for (std::string kind, value; lines >> kind >> value;) made[kind] = value;
  ASSERT_EQ(made.size(), 3u) << leaver.output;
  EXPECT_TRUE(Eventually([&] { return !NetnsExists(made["netns"]); })) << made["netns"];
  EXPECT_TRUE(Eventually([&] { return !Exists(made["socket"]); })) << made["socket"];
  EXPECT_TRUE(Eventually([&] { return !Exists(made["dir"]); })) << made["dir"];
}

}  // namespace
}  // namespace lumitrove::rigs
