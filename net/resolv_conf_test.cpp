/*
 * Checks which name servers are taken from resolver files, what an overlong line does, and which
 * of the two files is preferred. Files are written into a temporary fixture tree whose root stands
 * in for the system's. Most contents go through both the file reader and the text reader, which
 * must agree.
 */
#include "net/resolv_conf.h"

#include <gtest/gtest.h>

#include "net/file_text.h"
#include "net/testing/fixture_tree.h"

namespace lumitrove::net {
namespace {

using Servers = std::vector<std::string>;

TEST(ResolvConfTest, KeepsOnlyUsableServers) {
  struct Case {
    const char* content;
    Servers servers;
  };
  // An empty list means that every line was refused. The keyword is case-sensitive, host names are
  // not accepted as servers, and an address with a leading zero does not parse. Addresses come
  // back in canonical form, so 2001:DB8:0:0::53 becomes 2001:db8::53.
  const Case cases[] = {
      {"nameserver 192.168.1.1\n", {"192.168.1.1"}},
      {"# comment\nsearch lan\noptions edns0\nnameserver 10.0.0.2\n", {"10.0.0.2"}},
      {"nameserver\t 1.1.1.1  \n", {"1.1.1.1"}},
      // A trailing comment makes a third field.
      {"nameserver 1.1.1.1 # cloud\n", {}},
      {"Nameserver 1.1.1.1\nnameserver\n", {}},
      {"nameserver ::ffff:1.1.1.1\n", {"1.1.1.1"}},
      {"nameserver 2001:DB8:0:0::53\n", {"2001:db8::53"}},
      {"nameserver fe80::1%eth0\n", {"fe80::1%eth0"}},
      {"nameserver dns.example\nnameserver 01.1.1.1\n", {}},
      // Loopback, unspecified, multicast and synthetic servers are dropped, mapped forms too.
      {"nameserver 127.0.0.53\nnameserver ::1\nnameserver 0.0.0.0\nnameserver ::\n"
       "nameserver 224.0.0.251\nnameserver ff02::fb\nnameserver 198.18.0.1\n"
       "nameserver 198.19.255.255\nnameserver fd7a:115c:a1e0::35\nnameserver ::ffff:198.18.0.9\n"
       "nameserver ::ffff:127.0.0.1\n",
       {}},
      {"nameserver 9.9.9.9\nnameserver 1.1.1.1\nnameserver 9.9.9.9\nnameserver ::ffff:1.1.1.1\n",
       {"9.9.9.9", "1.1.1.1"}},
      {"nameserver 8.8.8.8", {"8.8.8.8"}},
  };
  testing::FixtureTree tree;
  for (const Case& c : cases) {
    tree.Write("resolv.conf", c.content);
    EXPECT_EQ(ParseResolvConf(tree.root() + "/resolv.conf"), c.servers) << c.content;
    EXPECT_EQ(ParseResolvConfText(c.content), c.servers) << c.content;
  }
}

TEST(ResolvConfTest, LongLineEndsTheFileWithWhatWasFound) {
  testing::FixtureTree tree;
  const std::string content =
      "nameserver 10.0.0.1\n# " + std::string(kMaxLineBytes, 'x') + "\nnameserver 10.0.0.2\n";
  tree.Write("resolv.conf", content);
  EXPECT_EQ(ParseResolvConf(tree.root() + "/resolv.conf"), Servers{"10.0.0.1"});
  EXPECT_EQ(ParseResolvConfText(content), Servers{"10.0.0.1"});
  // A last line without its line feed counts as well, within the same limit.
  EXPECT_EQ(ParseResolvConfText("nameserver 10.0.0.1\nnameserver 10.0.0.2"),
            (Servers{"10.0.0.1", "10.0.0.2"}));
  // The trailing blanks would not matter to the field count; it is the length alone that costs the
  // second server its place.
  EXPECT_EQ(ParseResolvConfText("nameserver 10.0.0.1\nnameserver 10.0.0.2" +
                                std::string(kMaxLineBytes, ' ')),
            Servers{"10.0.0.1"});
}

TEST(ResolvConfTest, FirstFileWithAServerWins) {
  constexpr char kResolved[] = "run/systemd/resolve/resolv.conf";
  constexpr char kEtc[] = "etc/resolv.conf";
  testing::FixtureTree tree;
  // With neither file present the result is empty, not an error.
  EXPECT_EQ(DiscoverDns(tree.root()), Servers{});

  // A file that exists but names only a loopback server gives the same empty result.
  tree.Write(kEtc, "nameserver 127.0.0.53\n");
  EXPECT_EQ(DiscoverDns(tree.root()), Servers{});

  // Only the local stub in the first file: the second file is read.
  tree.Write(kResolved, "nameserver 127.0.0.53\n");
  tree.Write(kEtc, "nameserver 192.0.2.53\n");
  EXPECT_EQ(DiscoverDns(tree.root()), Servers{"192.0.2.53"});

  tree.Write(kResolved, "nameserver 192.0.2.1\nnameserver 2001:db8::1\n");
  EXPECT_EQ(DiscoverDns(tree.root()), (Servers{"192.0.2.1", "2001:db8::1"}));
}

}  // namespace
}  // namespace lumitrove::net
