/*
 * Runs DNSProxy in process against two scripted upstreams, one standing for the physical network
 * and one for the tunnel, with a mapping journal in a temporary directory. A test scripts the
 * upstream answers, sends a query through Handle, then checks both the decoded reply and the calls
 * each upstream recorded, so the route taken is tested along with the content. Direct names are
 * expected to come back with synthetic addresses from the mapping, and other queries with the
 * tunnel's own bytes. The fixture is rebuilt for each test, so the first mapped name gets index 1
 * every time.
 */
#include "siterouting/dns_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/testing/scripted_dns_server.h"
#include "tests/rigs/rig.h"

namespace lumitrove::siterouting {
namespace {

using net::testing::DecodedDns;
using net::testing::DecodeDns;
using net::testing::MakeAnswer;
using net::testing::MakeQuery;
using net::testing::QueryShape;
using testing::ElementsAre;
using testing::IsEmpty;

// An upstream that answers from a script and records what it was asked.
struct FakeUpstream {
  std::vector<std::string> calls;  // "udp Example.COM. A"
  // Left empty, the exchange fails with "no answer scripted", which is how a test plays an
  // upstream that is down.
  std::function<base::Result<DnsMessage>(const DnsMessage&, bool tcp)> answer;

  DNSExchange Exchange() {
    // The lambda holds a pointer to this object, so it must stay in place for as long as the proxy
    // uses the exchange. In return a test can replace answer at any point without wiring the proxy
    // again.
    return [this](const base::Context&, const DnsMessage& query,
                  bool tcp) -> base::Result<DnsMessage> {
      net::testing::DecodedDns q = net::testing::DecodeDns(query);
      // Recorded before the script is consulted, so calls that fail are counted too. at(0) throws
      // on a query without questions, so the proxy has to refuse those before it asks an upstream.
      calls.push_back(std::string(tcp ? "tcp " : "udp ") + q.questions.at(0));
      if (!answer) return base::Error("no answer scripted");
      return answer(query, tcp);
    };
  }
};

class DnsProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    auto mapping = OpenMapping(dir_.File("site-map-v2.jsonl"));
    ASSERT_TRUE(mapping.ok()) << mapping.error().text();
    proxy_.mapping = *mapping;
    // The first argument decides whether names such as mail.ru are direct; the list adds
    // example.com and the names below it.
    proxy_.policy = *NewPolicy(true, {"example.com"});
    proxy_.physical = physical_.Exchange();
    proxy_.tunnel = tunnel_.Exchange();
  }

  base::Result<DnsMessage> Ask(const net::testing::QueryShape& shape, bool tcp = false) {
    return proxy_.Handle(base::Context(), net::testing::MakeQuery(shape), tcp);
  }

  // Members are destroyed in reverse order: the proxy goes first, then the upstreams its exchanges
  // point to, and the journal's directory last.
  rigs::TempDir dir_;
  FakeUpstream physical_, tunnel_;
  DNSProxy proxy_;
};

TEST_F(DnsProxyTest, DirectNameGetsOneSyntheticRecordUnderTheNameAsAsked) {
  // The address sits behind an alias, under another name and with other TTLs. None of that reaches
  // the client: the reply has one record, with the asked name, TTL 30 and the synthetic address.
  physical_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q, {.records = {"Example.COM. 300 IN CNAME edge.cdn.net.",
                                                    "edge.cdn.net. 20 IN A 192.0.2.7"}});
  };
  base::Result<DnsMessage> a = Ask({.name = "Example.COM.", .type = net::kTypeA});
  ASSERT_TRUE(a.ok()) << a.error().text();
  net::testing::DecodedDns d = net::testing::DecodeDns(*a);
  EXPECT_EQ(d.id, 0x1234);
  EXPECT_TRUE(d.qr && d.ra && d.rd);
  EXPECT_FALSE(d.aa || d.tc);
  EXPECT_EQ(d.rcode, net::kRcodeNoError);
  EXPECT_THAT(d.questions, ElementsAre("Example.COM. A"));
  EXPECT_THAT(d.answers, ElementsAre("Example.COM. 30 IN A 198.18.0.1"));
  EXPECT_EQ(d.authority + d.additional, 0u);
  // 12 bytes of header; 17 of question, being 13 for the encoded name (1+7+1+3+1) and 4 for type
  // and class; 16 of answer, being a 2-byte name pointer, 2 type, 2 class, 4 TTL, 2 length and 4
  // address.
  EXPECT_EQ(a->size(), 12u + 17u + 16u);  // the answer's owner is a pointer to the question

  physical_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q, {.records = {"www.example.com. 20 IN AAAA 2001:db8::7"}});
  };
  // A second name takes the next index, so its IPv6 address ends in 2 even though it is the first
  // AAAA query.
  base::Result<DnsMessage> aaaa = Ask({.name = "www.example.com.", .type = net::kTypeAAAA});
  ASSERT_TRUE(aaaa.ok());
  EXPECT_THAT(net::testing::DecodeDns(*aaaa).answers,
              ElementsAre("www.example.com. 30 IN AAAA fd7a:115c:a1e0::2"));
  base::Result<DnsMessage> again = Ask({.name = "EXAMPLE.com.", .type = net::kTypeAAAA});
  ASSERT_TRUE(again.ok());
  EXPECT_THAT(net::testing::DecodeDns(*again).answers,
              ElementsAre("EXAMPLE.com. 30 IN AAAA fd7a:115c:a1e0::1"));
  EXPECT_THAT(tunnel_.calls, IsEmpty());
  // Three queries but two names: case variants share one entry.
  EXPECT_EQ(proxy_.mapping->size(), 2u);
}

TEST_F(DnsProxyTest, DirectAnswersThatAreNotAddressesPassUnchanged) {
  DnsMessage nxdomain;
  // The message is kept outside the lambda so that the reply can be compared with it byte for
  // byte, not just by its decoded fields.
  physical_.answer = [&](const DnsMessage& q, bool) {
    nxdomain = net::testing::MakeAnswer(q, {.rcode = 3});
    return nxdomain;
  };
  base::Result<DnsMessage> a = Ask({.name = "gone.example.com.", .type = net::kTypeA});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, nxdomain);
  // A name that does not exist must not use up an index.
  EXPECT_EQ(proxy_.mapping->size(), 0u);

  DnsMessage mx;
  physical_.answer = [&](const DnsMessage& q, bool) {
    mx = net::testing::MakeAnswer(q, {.records = {"example.com. 60 IN MX 10 mail.example.com."}});
    return mx;
  };
  // Type 15 is MX. The name is direct, so the physical upstream is asked, but there is no address
  // to replace.
  base::Result<DnsMessage> m = Ask({.name = "example.com.", .type = 15});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, mx);
  // An alias that leads to no address is not passed on as it stands: the client gets NOERROR with
  // no answers, and the CNAME is dropped.
  physical_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q,
                                    {.records = {"alias.example.com. 60 IN CNAME elsewhere.net."}});
  };
  base::Result<DnsMessage> alias = Ask({.name = "alias.example.com.", .type = net::kTypeA});
  ASSERT_TRUE(alias.ok());
  EXPECT_EQ(net::testing::DecodeDns(*alias).rcode, net::kRcodeNoError);
  EXPECT_THAT(net::testing::DecodeDns(*alias).answers, IsEmpty());
  EXPECT_THAT(physical_.calls, ElementsAre("udp gone.example.com. A", "udp example.com. MX",
                                           "udp alias.example.com. A"));
  EXPECT_THAT(tunnel_.calls, IsEmpty());
  EXPECT_EQ(proxy_.mapping->size(), 0u);
}

TEST_F(DnsProxyTest, TruncatedDirectAnswerIsAskedAgainOverTcp) {
  physical_.answer = [](const DnsMessage& q, bool tcp) {
    // The truncated UDP reply carries no records, so the address checked below can only come from
    // the second call, over TCP.
    if (!tcp) return net::testing::MakeAnswer(q, {.truncated = true});
    return net::testing::MakeAnswer(q, {.records = {"example.com. 60 IN A 192.0.2.1"}});
  };
  base::Result<DnsMessage> a = Ask({.name = "example.com.", .type = net::kTypeA});
  ASSERT_TRUE(a.ok());
  EXPECT_THAT(net::testing::DecodeDns(*a).answers, ElementsAre("example.com. 30 IN A 198.18.0.1"));
  EXPECT_FALSE(net::testing::DecodeDns(*a).tc);
  EXPECT_THAT(physical_.calls, ElementsAre("udp example.com. A", "tcp example.com. A"));

  // A client that came over TCP is answered from its own exchange, truncated or not.
  physical_.calls.clear();
  physical_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q, {.truncated = true});
  };
  // With tcp set, the first call already goes out over TCP, and a truncated answer there is not
  // asked for again.
  base::Result<DnsMessage> t = Ask({.name = "b.example.com.", .type = net::kTypeA}, true);
  ASSERT_TRUE(t.ok());
  EXPECT_THAT(physical_.calls, ElementsAre("tcp b.example.com. A"));
}

TEST_F(DnsProxyTest, AnswersEmptyWhereTheRulesSay) {
  // The first three rows are direct names, the last three tunnel names. The two flags belong to
  // different routes: disable_ipv6 is tried on a direct name, ipv4_only on tunnel names.
  struct Case {
    std::string name;
    std::uint16_t type;
    bool disable_ipv6;
    bool ipv4_only;
  } cases[] = {
      {"example.com.", net::kTypeHTTPS, false, false},
      {"example.com.", net::kTypeSVCB, false, false},
      {"example.com.", net::kTypeAAAA, true, false},  // MTU below 1280
      {"other.org.", net::kTypeAAAA, false, true},    // the tunnel has no IPv6
      {"other.org.", net::kTypeHTTPS, false, true},
      {"other.org.", net::kTypeSVCB, false, true},
  };
  for (const Case& c : cases) {
    // Both flags are written for every row because the proxy is shared and would otherwise keep
    // the previous row's values.
    proxy_.disable_ipv6 = c.disable_ipv6;
    proxy_.tunnel_ipv4_only = c.ipv4_only;
    // An id other than the default 0x1234 shows that the empty reply takes its id from the query.
    base::Result<DnsMessage> a = Ask({.name = c.name, .type = c.type, .id = 77});
    ASSERT_TRUE(a.ok()) << c.name << " " << c.type;
    net::testing::DecodedDns d = net::testing::DecodeDns(*a);
    EXPECT_EQ(d.rcode, net::kRcodeNoError);
    EXPECT_EQ(d.id, 77);
    EXPECT_THAT(d.answers, IsEmpty()) << c.name << " " << c.type;
  }
  // Neither upstream has a script here; the empty answers are made without asking anyone.
  EXPECT_THAT(physical_.calls, IsEmpty());
  EXPECT_THAT(tunnel_.calls, IsEmpty());
}

TEST_F(DnsProxyTest, EverythingElseIsRelayedThroughTheTunnel) {
  tunnel_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q, {.records = {"other.org. 60 IN A 192.0.2.9"}});
  };
  // With the flag on, the queries below still go through, so it does not hold back A, TXT, NS or
  // class CH queries.
  proxy_.tunnel_ipv4_only = true;
  // Each row misses the direct route for a different reason. In the last one example.com is only
  // the front of the name; a match has to be at its end, on whole labels.
  for (const net::testing::QueryShape& shape : {
           net::testing::QueryShape{.name = "other.org.", .type = net::kTypeA},
           net::testing::QueryShape{
               .name = "example.com.", .type = net::kTypeA, .klass = 3},  // class CH
           net::testing::QueryShape{.name = "_dmarc.example.com.",
           .type = 16},  // not a normalisable name
           net::testing::QueryShape{.name = ".", .type = 2},
           net::testing::QueryShape{.name = "example.com.evil.org.", .type = net::kTypeA},
       }) {
    base::Result<DnsMessage> a = Ask(shape);
    ASSERT_TRUE(a.ok()) << shape.name;
    // The whole message is compared: the tunnel's answer is handed over untouched, even where its
    // record's name is not the one asked for.
    EXPECT_EQ(*a, net::testing::MakeAnswer(net::testing::MakeQuery(shape),
                                           {.records = {"other.org. 60 IN A 192.0.2.9"}}));
  }
  proxy_.tunnel_ipv4_only = false;
  // The same kind of query that got an empty reply under tunnel_ipv4_only is relayed once the flag
  // is off.
  ASSERT_TRUE(Ask({.name = "other.org.", .type = net::kTypeAAAA}).ok());
  EXPECT_THAT(tunnel_.calls,
              ElementsAre("udp other.org. A", "udp example.com. A", "udp _dmarc.example.com. TXT",
                          "udp . NS", "udp example.com.evil.org. A", "udp other.org. AAAA"));
  EXPECT_THAT(physical_.calls, IsEmpty());
  EXPECT_EQ(proxy_.mapping->size(), 0u);
}

TEST_F(DnsProxyTest, RussianZonesAreDirectWhenSwitchedOn) {
  physical_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q, {.records = {"mail.ru. 60 IN A 192.0.2.1"}});
  };
  // Both sides give the same answer, so only the recorded calls can show which way a query went.
  tunnel_.answer = physical_.answer;
  ASSERT_TRUE(Ask({.name = "mail.ru.", .type = net::kTypeA}).ok());
  // The same query is asked under both policies: the first goes to the physical upstream, this one
  // to the tunnel, leaving one call on each side.
  proxy_.policy = *NewPolicy(false, {"example.com"});
  ASSERT_TRUE(Ask({.name = "mail.ru.", .type = net::kTypeA}).ok());
  EXPECT_THAT(physical_.calls, ElementsAre("udp mail.ru. A"));
  EXPECT_THAT(tunnel_.calls, ElementsAre("udp mail.ru. A"));
}

TEST_F(DnsProxyTest, FailuresForTheCallerToAnswer) {
  struct Case {
    std::string name;
    DnsMessage query;
    std::function<base::Result<DnsMessage>(const DnsMessage&, bool)> physical;
    std::string error;
    // Tells whether the query alone is enough to build a SERVFAIL from; it is independent of why
    // Handle failed.
    bool servfail;  // net::DnsFailure gives a reply
  };
  const DnsMessage a_query = net::testing::MakeQuery({.name = "example.com.", .type = net::kTypeA});
  // Three bytes are shorter than the 12-byte DNS header, so this can't be parsed as an answer.
  auto garbage = [](const DnsMessage&, bool) { return DnsMessage{1, 2, 3}; };
  // Rows with a bad query have no physical script. If one of them did reach the upstream, its
  // error would read "no answer scripted" instead of "invalid DNS query". The 65536-byte row is
  // one byte more than a 16-bit length can express.
  Case cases[] = {
      {"response flag", net::testing::MakeQuery({.name = "example.com.", .response = true}),
       nullptr, "invalid DNS query", true},
      {"two questions", net::testing::MakeQuery({.name = "example.com.", .questions = 2}), nullptr,
       "invalid DNS query", false},
      {"no question", net::testing::MakeQuery({.name = "example.com.", .questions = 0}), nullptr,
       "invalid DNS query", false},
      {"not DNS", DnsMessage{0, 1, 2}, nullptr, "invalid DNS query", false},
      {"too long", DnsMessage(65536, 0), nullptr, "invalid DNS query", false},
      {"upstream down", a_query, nullptr, "no answer scripted", true},
      {"answer unparsable", a_query, garbage, "invalid DNS answer", true},
      {"TCP answer unparsable", a_query,
       [](const DnsMessage& q, bool tcp) {
         // The truncated UDP answer pushes the proxy on to TCP, where the garbage gives an error
         // text of its own.
         return tcp ? DnsMessage{1, 2, 3} : net::testing::MakeAnswer(q, {.truncated = true});
       },
       "invalid DNS TCP answer", true},
  };
  for (const Case& c : cases) {
    physical_.answer = c.physical;
    // Calls Handle directly, since Ask can only send what MakeQuery builds from a shape.
    base::Result<DnsMessage> a = proxy_.Handle(base::Context(), c.query, false);
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().text(), c.error) << c.name;
    std::optional<DnsMessage> failure = net::DnsFailure(c.query);
    ASSERT_EQ(failure.has_value(), c.servfail) << c.name;
    if (failure) {
      net::testing::DecodedDns d = net::testing::DecodeDns(*failure);
      EXPECT_EQ(d.rcode, net::kRcodeServFail) << c.name;
      EXPECT_TRUE(d.qr) << c.name;
      EXPECT_EQ(d.questions.size(), 1u) << c.name;
    }
  }
  EXPECT_THAT(tunnel_.calls, IsEmpty());
}

TEST_F(DnsProxyTest, MappingFailureIsAnError) {
  physical_.answer = [](const DnsMessage& q, bool) {
    return net::testing::MakeAnswer(q, {.records = {"example.com. 60 IN A 192.0.2.1"}});
  };
  // Maps example.com while the journal still exists, so the last query below finds it already
  // known.
  ASSERT_TRUE(Ask({.name = "example.com.", .type = net::kTypeA}).ok());
  // With the journal gone a new name can't be recorded, and its query fails instead of getting an
  // address that was never persisted. A known name needs no write and is still answered.
  ASSERT_EQ(unlink(dir_.File("site-map-v2.jsonl").c_str()), 0);
  base::Result<DnsMessage> a = Ask({.name = "new.example.com.", .type = net::kTypeA});
  ASSERT_FALSE(a.ok());
  EXPECT_THAT(a.error().text(), testing::StartsWith("persist mapping: "));
  base::Result<DnsMessage> known = Ask({.name = "example.com.", .type = net::kTypeA});
  ASSERT_TRUE(known.ok());
  EXPECT_THAT(net::testing::DecodeDns(*known).answers,
              ElementsAre("example.com. 30 IN A 198.18.0.1"));
}

// Checks that AnswerDirect, given an upstream answer fetched elsewhere, produces the same bytes as
// Handle does when it asks the upstream itself.
TEST_F(DnsProxyTest, AnswerMadeFromAnUpstreamAnswerIsHandlesOwnAndTruncatedOnesAreLeftToTcp) {
  const struct Case {
    std::string name;
    QueryShape query;
    net::testing::AnswerShape answer;
  } cases[] = {
      {"address",
       {.name = "example.com.", .type = net::kTypeA},
       {.records = {"example.com. 300 IN A 192.0.2.7"}}},
      {"address behind an alias",
       {.name = "www.example.com.", .type = net::kTypeAAAA},
       {.records = {"www.example.com. 300 IN CNAME edge.net.",
                    "edge.net. 20 IN AAAA 2001:db8::7"}}},
      {"no such name", {.name = "gone.example.com.", .type = net::kTypeA}, {.rcode = 3}},
      {"no address of the type",
       {.name = "example.com.", .type = net::kTypeAAAA},
       {.records = {"example.com. 300 IN A 192.0.2.7"}}},
      {"another type",
       {.name = "example.com.", .type = 15},
       {.records = {"example.com. 300 IN MX 10 mail.example.com."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DnsMessage query = MakeQuery(c.query);
    const DnsMessage upstream = MakeAnswer(query, c.answer);
    physical_.answer = [&](const DnsMessage&, bool) { return upstream; };
    // The routing decision is made once and passed to both paths, so they differ only in who
    // obtains the upstream answer.
    const RoutedQuery routed = proxy_.Route(query);
    ASSERT_EQ(routed.route, DnsRoute::kDirect);
    base::Result<DnsMessage> handled = proxy_.Handle(base::Context(), query, routed, false);
    // The outer optional is empty when the answer is truncated and has to be fetched over TCP; the
    // Result inside holds the reply or an error.
    auto made = proxy_.AnswerDirect(query, routed, upstream);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->ok(), handled.ok());
    if (handled.ok()) {
      // The first star opens the optional, the second the Result.
      EXPECT_EQ(**made, *handled);
    }
  }
  const DnsMessage query = MakeQuery({.name = "example.com.", .type = net::kTypeA});
  EXPECT_FALSE(
      proxy_.AnswerDirect(query, proxy_.Route(query), MakeAnswer(query, {.truncated = true}))
          .has_value());
}

}  // namespace
}  // namespace lumitrove::siterouting
