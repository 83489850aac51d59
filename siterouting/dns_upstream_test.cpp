/*
 * Runs the DNS exchange functions against scripted servers on loopback ports, over both UDP and
 * TCP. Each test builds servers whose callback shapes the reply, maps documentation addresses to
 * their ports through a dial function, and sends a query through ExchangeOne or ExchangeDns. The
 * checks look at the result or error text, and in places at a server's log to see how often it was
 * asked.
 */
#include "siterouting/dns_upstream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "net/testing/scripted_dns_server.h"

namespace lumitrove::siterouting {
namespace {

using net::testing::AnswerShape;
using net::testing::DecodeDns;
using net::testing::LoopbackDial;
using net::testing::MakeAnswer;
using net::testing::MakeQuery;
using net::testing::ScriptedDnsServer;
using std::chrono::milliseconds;
using testing::ElementsAre;

// The text must be a valid address literal, because the parse result is dereferenced without a
// check.
ip::IpAddress Ip(const char* text) { return *ip::IpAddress::Parse(text); }

// Builds the matching reply from the query itself, so a test can call it again with the same query
// and compare whole messages byte for byte.
net::testing::ScriptedDnsServer::Reply Good(const DnsMessage& q) {
  return {{net::testing::MakeAnswer(q, {.records = {"example.com. 60 IN A 192.0.2.1"}})}};
}

TEST(DnsUpstreamTest, RejectsAnswersThatDoNotMatchAndMovesOn) {
  struct Case {
    std::string name;
    // Each shape breaks one condition of CheckDnsAnswer. The upper-case name counts as a mismatch
    // because the wire names are compared byte by byte, not as DNS names without regard to case.
    net::testing::AnswerShape bad;
  } cases[] = {
      {"other ID", {.id_delta = 1}},
      {"question in other letter case", {.name_override = "EXAMPLE.com."}},
      {"other question", {.name_override = "example.org."}},
      {"not a response", {.response = false}},
  };
  for (const Case& c : cases) {
    for (bool tcp : {false, true}) {
      net::testing::ScriptedDnsServer bad(
          [&](const DnsMessage& q, bool) -> net::testing::ScriptedDnsServer::Reply {
            return {{net::testing::MakeAnswer(q, c.bad)}};
          });
      net::testing::ScriptedDnsServer good([](const DnsMessage& q, bool) { return Good(q); });
      DialFunc dial = net::testing::LoopbackDial(
          {{Ip("192.0.2.53"), bad.port()}, {Ip("192.0.2.54"), good.port()}});
      const DnsMessage query = net::testing::MakeQuery({.name = "example.com."});

      base::Result<DnsMessage> one =
          ExchangeOne(base::Context(), dial, Ip("192.0.2.53"), query, tcp);
      ASSERT_FALSE(one.ok()) << c.name << " tcp=" << tcp;
      // Over TCP the shared exchange primitive makes its own answer checks first, so its wording
      // may come back instead; only the UDP text is fixed here.
      if (!tcp) {
        EXPECT_EQ(one.error().text(), "mismatched DNS response") << c.name;
      }

      DNSExchange exchange = ExchangeDns({Ip("192.0.2.53"), Ip("192.0.2.54")}, dial);
      base::Result<DnsMessage> answer = exchange(base::Context(), query, tcp);
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().text();
      EXPECT_EQ(*answer, Good(query).messages[0]);
      // One query comes from the ExchangeOne call above and one from ExchangeDns, which asks this
      // server before moving on to the good one.
      EXPECT_EQ(bad.Log().size(), 2u) << "always from the first server";
    }
  }
}

TEST(DnsUpstreamTest, UdpAnswerIsTheFirstDatagram) {
  // A stray datagram ahead of the real answer makes this server fail; the next one is asked.
  net::testing::ScriptedDnsServer server(
      [](const DnsMessage& q, bool) -> net::testing::ScriptedDnsServer::Reply {
        // Both messages belong to one reply. ExchangeUdp returns after its first successful recv,
        // so the ID that is off by 9 decides and the matching second message is not read.
        return {{net::testing::MakeAnswer(q, {.id_delta = 9}), Good(q).messages[0]}};
      });
  DialFunc dial = net::testing::LoopbackDial({{Ip("192.0.2.53"), server.port()}});
  base::Result<DnsMessage> a =
      ExchangeOne(base::Context(), dial, Ip("192.0.2.53"),
                  net::testing::MakeQuery({.name = "example.com."}), false);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text(), "mismatched DNS response");
}

TEST(DnsUpstreamTest, TruncatedAnswerIsReturnedAsItIs) {
  net::testing::ScriptedDnsServer server(
      [](const DnsMessage& q, bool) -> net::testing::ScriptedDnsServer::Reply {
        return {{net::testing::MakeAnswer(q, {.truncated = true})}};
      });
  DialFunc dial = net::testing::LoopbackDial({{Ip("192.0.2.53"), server.port()}});
  const DnsMessage query = net::testing::MakeQuery({.name = "example.com."});
  base::Result<DnsMessage> a = ExchangeOne(base::Context(), dial, Ip("192.0.2.53"), query, false);
  ASSERT_TRUE(a.ok()) << a.error().text();
  // CheckDnsAnswer compares the response bit, ID and question but not truncation, so the flag
  // reaches the caller.
  EXPECT_TRUE(net::testing::DecodeDns(*a).tc);
  // A single UDP entry shows that ExchangeOne does not ask again over TCP by itself.
  EXPECT_THAT(server.Log(), ElementsAre("udp example.com. A"));
}

TEST(DnsUpstreamTest, FailuresOfServersAndTheirConnections) {
  net::testing::ScriptedDnsServer slow(
      [](const DnsMessage& q, bool) -> net::testing::ScriptedDnsServer::Reply {
        return {{Good(q).messages[0]}, milliseconds(400)};
      });
  net::testing::ScriptedDnsServer short_tcp(
      [](const DnsMessage& q, bool) -> net::testing::ScriptedDnsServer::Reply {
        return {{Good(q).messages[0]}, milliseconds(0), true};
      });
  DialFunc dial = net::testing::LoopbackDial(
      {{Ip("192.0.2.1"), slow.port()}, {Ip("192.0.2.2"), short_tcp.port()}});
  const DnsMessage query = net::testing::MakeQuery({.name = "example.com."});

  // The 100 ms deadline ends before both the server's 400 ms delay and the exchange's own 6
  // seconds, so the earlier limit has to win.
  base::Context quick = base::Context().WithTimeout(milliseconds(100));
  base::Result<DnsMessage> timed_out = ExchangeOne(quick, dial, Ip("192.0.2.1"), query, false);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_TRUE(timed_out.error().Is(base::Error::Kind::kDeadlineExceeded))
      << timed_out.error().text();

  EXPECT_FALSE(ExchangeOne(base::Context(), dial, Ip("192.0.2.2"), query, true).ok());

  base::Result<DnsMessage> undialled =
      ExchangeOne(base::Context(), dial, Ip("192.0.2.99"), query, false);
  ASSERT_FALSE(undialled.ok());
  EXPECT_EQ(undialled.error().text(), "dial: no route to 192.0.2.99");

  // 65536 is one byte over the largest length that the two-byte prefix of DNS over TCP can carry.
  // The size is checked before dialling, so this server is not contacted.
  base::Result<DnsMessage> huge =
      ExchangeOne(base::Context(), dial, Ip("192.0.2.1"), DnsMessage(65536, 0), true);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text(), "DNS request too large");

  // With no servers the loop in ExchangeDns does not run and no error is stored, which selects the
  // fixed text.
  base::Result<DnsMessage> none = ExchangeDns({}, dial)(base::Context(), query, false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "DNS server unavailable");

  // Every server failing gives the last failure.
  base::Result<DnsMessage> all =
      ExchangeDns({Ip("192.0.2.2"), Ip("192.0.2.99")}, dial)(base::Context(), query, true);
  // The first server fails after connecting and the second at the dial; each failure overwrites
  // the stored one, so the dial error is what remains.
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().text(), "dial: no route to 192.0.2.99");
}

}  // namespace
}  // namespace lumitrove::siterouting
