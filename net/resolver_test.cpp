/*
 * Looks names up through a StubResolver whose queries go to a scripted server, then checks the
 * addresses, the error texts and the server's query log. A fixture tree supplies the hosts and
 * resolv.conf files. Quick and Answering build the settings and the replies the lookup tests start
 * from. The remaining tests need no scripted server: they parse settings, look a name up on a
 * record without DNS, or dial through the rotation and ask each socket for its peer.
 */
#include "net/resolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "net/physical.h"
#include "net/testing/fixture_tree.h"
#include "net/testing/scripted_dns_server.h"

namespace lumitrove::net {
namespace {

constexpr std::uint16_t kA = 1, kAAAA = 28;
// One address per family, so a result shows which of the two queries supplied it.
const ip::IpAddress kV4 = *ip::IpAddress::Parse("192.0.2.10");
const ip::IpAddress kV6 = *ip::IpAddress::Parse("2001:db8::10");

// With one attempt and one server each query is tried once, so a query left unanswered costs a
// single time-out. The search list stays empty unless a test fills it.
ResolverConfig Quick(const testing::FixtureTree& tree) {
  ResolverConfig config;
  // Long enough for the scripted server to answer on a loaded machine; the cases it leaves
  // unanswered wait this long.
  config.timeout = std::chrono::seconds(1);
  config.attempts = 1;
  // Keeps the machine's own hosts file out of the result: a name is found here only when the test
  // writes it into the tree.
  config.hosts_path = tree.root() + "/hosts";
  return config;
}

// Answers A with kV4 and AAAA with aaaa (rcode, addresses).
testing::ScriptedDnsServer::Handler Answering(int aaaa_rcode, std::vector<ip::IpAddress> aaaa) {
  // Captures by copy, because the handler runs after Answering has returned and its parameters are
  // gone.
  return [=](const DnsMessage& q, bool) {
    auto question = testing::ReadQuestion(q);
    if (question->type == kA)
      return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, {.addresses = {kV4}})}};
    return testing::ScriptedDnsServer::Reply{
        {testing::MakeAnswer(q, {.rcode = aaaa_rcode, .addresses = aaaa})}};
  };
}

// The A query succeeds in every case, so the AAAA reply alone decides the outcome. Code 0 without
// addresses is a valid answer and leaves kV4 alone; codes 2 and 5 must discard the kV4 already
// found.
TEST(ResolverTest, BothFamiliesMustSucceed) {
  struct Case {
    const char* what;
    int aaaa_rcode;
    std::vector<ip::IpAddress> aaaa;
    std::vector<ip::IpAddress> want;  // empty: the lookup fails
  };
  const Case cases[] = {
      {"both answered", 0, {kV6}, {kV4, kV6}},
      {"no AAAA records is an answer", 0, {}, {kV4}},
      {"AAAA server failure fails the lookup", 2, {}, {}},
      {"AAAA refused fails the lookup", 5, {}, {}},
  };
  testing::FixtureTree tree;
  for (const Case& c : cases) {
    testing::ScriptedDnsServer server(Answering(c.aaaa_rcode, c.aaaa));
    StubResolver resolver(server.Dialer(), 1, Quick(tree));
    auto found = resolver.LookupHost(base::Context(), "svc.example.test");
    if (c.want.empty()) {
      EXPECT_FALSE(found.ok()) << c.what;
      continue;
    }
    ASSERT_TRUE(found.ok()) << c.what << ": " << found.error().text();
    EXPECT_EQ(*found, c.want) << c.what;
  }
}

TEST(ResolverTest, UnansweredFamilyFailsTheLookup) {
  testing::FixtureTree tree;
  testing::ScriptedDnsServer server([](const DnsMessage& q, bool) {
    // An empty reply sends nothing back, so the AAAA query runs into the one-second time-out after
    // A has been answered.
    if (testing::ReadQuestion(q)->type == kAAAA) return testing::ScriptedDnsServer::Reply{};
    return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, {.addresses = {kV4}})}};
  });
  StubResolver resolver(server.Dialer(), 1, Quick(tree));
  auto found = resolver.LookupHost(base::Context(), "svc.example.test");
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(found.error().text().starts_with("lookup svc.example.test: "))
      << found.error().text();
}

TEST(ResolverTest, NamesBeforeQueries) {
  testing::FixtureTree tree;
  tree.Write(
      "hosts",
      "127.0.0.1 localhost\n10.9.8.7 Api.Example.test # pinned\n10.9.8.6 api.example.test.\n");
  testing::ScriptedDnsServer server(Answering(0, {kV6}));
  StubResolver resolver(server.Dialer(), 1, Quick(tree));
  EXPECT_EQ(*resolver.LookupHost(base::Context(), "2001:db8::1"),
            std::vector<ip::IpAddress>{*ip::IpAddress::Parse("2001:db8::1")});
  // Matching ignores case and the trailing dot of the second entry, stops at the # comment, and
  // gathers the addresses of both lines in file order.
  EXPECT_EQ(*resolver.LookupHost(base::Context(), "api.example.TEST"),
            (std::vector<ip::IpAddress>{*ip::IpAddress::Parse("10.9.8.7"),
                                        *ip::IpAddress::Parse("10.9.8.6")}));
  // The server would have answered, so an empty log shows that neither lookup sent a query. It is
  // read before the empty name is tried and says nothing about that case.
  EXPECT_TRUE(server.Log().empty());
  EXPECT_FALSE(resolver.LookupHost(base::Context(), "").ok());
}

TEST(ResolverTest, SearchListOrder) {
  testing::FixtureTree tree;
  // Only names under corp.test exist.
  testing::ScriptedDnsServer server([](const DnsMessage& q, bool) {
    auto question = testing::ReadQuestion(q);
    // Question names arrive with their final dot, so the suffix carries one too; its leading dot
    // demands a whole label before corp.
    if (!question->name.ends_with(".corp.test.")) {
      return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, {.rcode = 3})}};
    }
    return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(
        q, {.addresses = question->type == kA ? std::vector{kV4} : std::vector{kV6}})}};
  });
  ResolverConfig config = Quick(tree);
  config.search = {"home.test", "corp.test"};
  StubResolver resolver(server.Dialer(), 1, config);

  // "wiki" has no dot, fewer than ndots (1), so the search list comes first. Code 3 for home.test
  // moves the lookup on to corp.test, but only after AAAA has been asked as well. Success there
  // ends the search before the bare name is tried.
  ASSERT_TRUE(resolver.LookupHost(base::Context(), "wiki").ok());
  EXPECT_EQ(server.Log(),
            (std::vector<std::string>{"udp wiki.home.test. A", "udp wiki.home.test. AAAA",
                                      "udp wiki.corp.test. A", "udp wiki.corp.test. AAAA"}));
  // The trailing dot makes the name absolute: the search list is skipped, although wiki.corp.test
  // would have been found, and the error repeats the name as it was given.
  auto absolute = resolver.LookupHost(base::Context(), "wiki.");
  ASSERT_FALSE(absolute.ok());
  EXPECT_EQ(absolute.error().text(), "lookup wiki.: no such host");
}

TEST(ResolverTest, ReadsThePlatformSettings) {
  testing::FixtureTree tree;
  const std::string content =
      "nameserver 10.0.0.1\ndomain old.test\nsearch a.test b.test\n"
      "options edns0 ndots:2 timeout:3 attempts:4\n";
  tree.Write("resolv.conf", content);
  for (const ResolverConfig& config :
       {LoadResolverConfig(tree.root() + "/resolv.conf"), ParseResolverConfig(content)}) {
    // The later search line replaces the domain line rather than adding to it, and the unknown
    // option edns0 does not disturb those after it.
    EXPECT_EQ(config.search, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(config.ndots, 2);
    EXPECT_EQ(config.timeout, std::chrono::seconds(3));
    EXPECT_EQ(config.attempts, 4);
  }
  // Out of range, the settings are held to their limits; unreadable, they are passed over.
  ResolverConfig limited = ParseResolverConfig("options ndots:99 timeout:900 attempts:9\n");
  EXPECT_EQ(limited.ndots, 15);
  EXPECT_EQ(limited.timeout, std::chrono::seconds(30));
  EXPECT_EQ(limited.attempts, 5);
  // A zero time-out and a five-digit count are treated as unreadable, not as out of range: they
  // leave 5 s and 2 attempts, whereas attempts:9 above became 5.
  ResolverConfig unread = ParseResolverConfig("options ndots:x timeout:0 attempts:12345\n");
  EXPECT_EQ(unread.ndots, 1);
  EXPECT_EQ(unread.timeout, std::chrono::seconds(5));
  EXPECT_EQ(unread.attempts, 2);
  ResolverConfig defaults = LoadResolverConfig(tree.root() + "/missing");
  EXPECT_EQ(defaults.ndots, 1);
  EXPECT_EQ(defaults.attempts, 2);
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(5));
}

TEST(ResolverTest, PhysicalWithoutDnsIsUnavailable) {
  Physical physical;
  physical.name = "lo";
  physical.has_v4 = true;
  auto found = physical.Resolver().LookupHost(base::Context(), "example.test");
  ASSERT_FALSE(found.ok());
  // The text stands alone, without the "lookup example.test: " prefix that other failures carry.
  EXPECT_EQ(found.error().text(), "physical DNS unavailable");
}

// Gives the address a dial chose. A UDP socket has a peer only once connected, and connecting
// sends no packet, so no server has to listen.
std::string PeerOf(const base::UniqueFd& fd) {
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  getpeername(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  return ip::IpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length)->ToString();
}

TEST(ResolverTest, SuccessiveConnectionsStartAtSuccessiveServers) {
  // B is an IPv6 server on a record without IPv6: its dial fails and the connection falls through
  // to C. Entries that are not addresses are passed over.
  Physical physical;
  physical.name = "lo";
  physical.has_v4 = true;
  DnsDial dial = RotatingServerDial({"127.0.0.1", "::1", "not-an-address", "127.0.0.3"},
                                    PhysicalDialOptions(physical));
  std::vector<std::string> peers;
  for (int i = 0; i < 5; ++i) {
    auto conn = dial(base::Context(), "udp");
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    peers.push_back(PeerOf(*conn));
  }
  EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "127.0.0.3", "127.0.0.3", "127.0.0.3",
                                             "127.0.0.1"}));

  // With no other server to fall through to, the dial's own error comes back, naming the family as
  // tcp6 though the caller asked for tcp.
  DnsDial only_v6 = RotatingServerDial({"::1"}, PhysicalDialOptions(physical));
  auto failed = only_v6(base::Context(), "tcp");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "physical IPv6 unavailable for tcp6");
}

}  // namespace
}  // namespace lumitrove::net
