#include "tests/rigs/rig.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumitrove::rigs {
namespace {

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

}  // namespace
}  // namespace lumitrove::rigs
