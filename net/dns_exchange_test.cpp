/*
 * Runs Exchange against a scripted server whose handler decides, from the query and a flag for
 * TCP, which messages go back. The cases cover what UDP passes over, the move to TCP after
 * truncation, a mismatch over TCP, the end of the context while waiting, and a query that does not
 * parse. Contexts with a timeout keep a wait for a matching answer from hanging the run.
 */
#include "net/dns_exchange.h"

#include <gtest/gtest.h>

#include "net/testing/scripted_dns_server.h"

namespace lumitrove::net {
namespace {

DnsMessage Query(const char* name) { return testing::MakeQuery({.name = name, .id = 0x4242}); }

// kRight sits in the answers a test expects to be taken and kWrong in those it expects to be
// passed over, so the decoded address tells which one Exchange chose.
const ip::IpAddress kRight = *ip::IpAddress::Parse("192.0.2.1");
const ip::IpAddress kWrong = *ip::IpAddress::Parse("203.0.113.66");

// One query draws a run of datagrams, and the matching one comes last, so Exchange must reject all
// the others on the same socket to reach it. "Host.Example.test." differs from the question in
// letter case alone, and the three-byte message is shorter than a header. A lone TSIG fails
// because the query was unsigned; a pair fails in the walk, which accepts a TSIG as the last
// record and nowhere else.
TEST(DnsExchangeTest, UdpPassesOverDatagramsThatDoNotAnswerTheQuery) {
  testing::ScriptedDnsServer server([](const DnsMessage& q, bool) {
    return testing::ScriptedDnsServer::Reply{{
        testing::MakeAnswer(q, {.addresses = {kWrong}, .id_delta = 1}),
        testing::MakeAnswer(q, {.addresses = {kWrong}, .name_override = "Host.Example.test."}),
        testing::MakeAnswer(q, {.addresses = {kWrong}, .name_override = "other.example.test."}),
        testing::MakeAnswer(q, {.addresses = {kWrong}, .response = false}),
        DnsMessage{1, 2, 3},
        // Unsolicited signatures, and the shape ldns leaks on, with and without the right ID.
        testing::AppendRecords(testing::MakeAnswer(q, {.addresses = {kWrong}}),
                               testing::DnsSection::kAdditional, {testing::TsigRecord(0x4242)}),
        testing::AppendRecords(testing::MakeAnswer(q, {.addresses = {kWrong}}),
                               testing::DnsSection::kAdditional,
                               {testing::TsigRecord(0x4242), testing::TsigRecord(0x4242)}, 3),
        testing::AppendRecords(testing::MakeAnswer(q, {.addresses = {kWrong}, .id_delta = 9}),
                               testing::DnsSection::kAdditional,
                               {testing::TsigRecord(0x4242), testing::TsigRecord(0x4242)}, 3),
        testing::MakeAnswer(q, {.addresses = {kRight}}),
    }};
  });
  auto answer = Exchange(base::Context().WithTimeout(std::chrono::seconds(5)),
                         Query("host.example.test."), server.Dialer());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(testing::DecodeDns(*answer).answers,
            std::vector<std::string>{"host.example.test. 60 IN A 192.0.2.1"});
}

TEST(DnsExchangeTest, TruncatedAnswerIsAskedAgainOverTcp) {
  testing::ScriptedDnsServer server([](const DnsMessage& q, bool tcp) {
    if (!tcp)
      return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, {.truncated = true})}};
    return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, {.addresses = {kRight}})}};
  });
  auto answer = Exchange(base::Context().WithTimeout(std::chrono::seconds(5)),
                         Query("big.example.test."), server.Dialer());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_FALSE(IsTruncated(*answer));
  EXPECT_EQ(testing::DecodeDns(*answer).answers,
            std::vector<std::string>{"big.example.test. 60 IN A 192.0.2.1"});
  // The log shows one question per transport, UDP first, so the retry repeats the same name and
  // type.
  EXPECT_EQ(server.Log(),
            (std::vector<std::string>{"udp big.example.test. A", "tcp big.example.test. A"}));
}

// The truncated UDP reply is there to steer Exchange to TCP, where the first message must match:
// there is no passing over as with UDP.
TEST(DnsExchangeTest, TcpAnswerMustMatch) {
  const testing::AnswerShape mismatches[] = {{.id_delta = 7},
                                             {.name_override = "BIG.example.test."}};
  for (const testing::AnswerShape& shape : mismatches) {
    testing::ScriptedDnsServer server([&](const DnsMessage& q, bool tcp) {
      if (!tcp)
        return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, {.truncated = true})}};
      return testing::ScriptedDnsServer::Reply{{testing::MakeAnswer(q, shape)}};
    });
    auto answer = Exchange(base::Context().WithTimeout(std::chrono::seconds(5)),
                           Query("big.example.test."), server.Dialer());
    ASSERT_FALSE(answer.ok());
    // The exact text tells a refused answer from a timeout or a broken connection.
    EXPECT_EQ(answer.error().text(), "dns answer does not match the query");
  }
}

TEST(DnsExchangeTest, EndsWithItsContext) {
  testing::ScriptedDnsServer silent(
      [](const DnsMessage&, bool) { return testing::ScriptedDnsServer::Reply{}; });
  // This context has no deadline, so the wait can end through Cancel and not by running out of
  // time.
  base::Context ctx = base::Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto answer = Exchange(ctx, Query("slow.example.test."), silent.Dialer());
  // Join comes before the assertions because a failed ASSERT returns from the test, and destroying
  // a std::thread that is still joinable terminates the process.
  canceller.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().Is(base::Error::Kind::kCanceled));

  auto timed_out = Exchange(base::Context().WithTimeout(std::chrono::milliseconds(50)),
                            Query("slow.example.test."), silent.Dialer());
  ASSERT_FALSE(timed_out.ok());
  EXPECT_TRUE(timed_out.error().Is(base::Error::Kind::kDeadlineExceeded));
}

TEST(DnsExchangeTest, RefusesWhatIsNotAQuery) {
  testing::ScriptedDnsServer server(
      [](const DnsMessage&, bool) { return testing::ScriptedDnsServer::Reply{}; });
  // No timeout is needed: the three bytes fail to parse after the dial but before anything is sent
  // or awaited.
  auto answer = Exchange(base::Context(), DnsMessage{0, 1, 2}, server.Dialer());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "invalid dns query");
}

}  // namespace
}  // namespace lumitrove::net
