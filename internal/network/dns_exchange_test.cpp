/*
 * Runs Exchange against a FakeDnsServer on loopback whose handler scripts the replies to each
 * query. The tests cover which replies are accepted over UDP and TCP, the move to TCP after
 * truncation, and how cancellation, a deadline and a malformed query are reported. Forged replies
 * carry kWrong and genuine ones kRight, so the addresses read back show which reply was taken.
 */
#include "internal/network/dns_exchange.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include "internal/network/fake_dns_server.h"

namespace lumitrove::network {
namespace {

// Builds the query in wire form. ldns allocates the wire buffer with malloc, so it is copied into
// the message and then released with free.
DnsMessage Query(const char* name, ldns_rr_type type = LDNS_RR_TYPE_A, std::uint16_t id = 0x4242) {
  ldns_pkt* pkt = nullptr;
  ldns_pkt_query_new_frm_str(&pkt, name, type, LDNS_RR_CLASS_IN, LDNS_RD);
  ldns_pkt_set_id(pkt, id);
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  ldns_pkt2wire(&wire, pkt, &size);
  DnsMessage message(wire, wire + size);
  free(wire);
  ldns_pkt_free(pkt);
  return message;
}

const IpAddress kRight = *IpAddress::Parse("192.0.2.1");
const IpAddress kWrong = *IpAddress::Parse("203.0.113.66");

std::vector<IpAddress> AddressesOf(const DnsMessage& message) {
  ldns_pkt* pkt = nullptr;
  EXPECT_EQ(ldns_wire2pkt(&pkt, message.data(), message.size()), LDNS_STATUS_OK);
  std::vector<IpAddress> out;
  const ldns_rr_list* answers = ldns_pkt_answer(pkt);
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) {
    // Takes the first four data bytes of each record as an IPv4 address, so this helper fits
    // answers made of A records only.
    const std::uint8_t* d = ldns_rdf_data(ldns_rr_rdf(ldns_rr_list_rr(answers, i), 0));
    out.push_back(IpAddress::V4({d[0], d[1], d[2], d[3]}));
  }
  ldns_pkt_free(pkt);
  return out;
}

// Five bad datagrams arrive before the good one: a wrong ID, a name that differs only in letter
// case, another name, a message still marked as a query, and three bytes that are too short for a
// DNS header. Taking one of them, or giving up on it, would fail the test.
TEST(DnsExchangeTest, UdpPassesOverDatagramsThatDoNotAnswerTheQuery) {
  FakeDnsServer server([](const DnsMessage& q, bool) {
    return std::vector<DnsMessage>{
        MakeAnswer(q, {.addresses = {kWrong}, .id_delta = 1}),
        MakeAnswer(q, {.addresses = {kWrong}, .name_override = "Host.Example.test."}),
        MakeAnswer(q, {.addresses = {kWrong}, .name_override = "other.example.test."}),
        MakeAnswer(q, {.addresses = {kWrong}, .query_bit = true}),
        DnsMessage{1, 2, 3},
        MakeAnswer(q, {.addresses = {kRight}}),
    };
  });
  auto answer = Exchange(base::Context().WithTimeout(std::chrono::seconds(5)),
                         Query("host.example.test."), server.Dialer());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(AddressesOf(*answer), std::vector<IpAddress>{kRight});
}

TEST(DnsExchangeTest, TruncatedAnswerIsAskedAgainOverTcp) {
  FakeDnsServer server([](const DnsMessage& q, bool tcp) {
    // The truncated reply has no addresses, so kRight can only have come over TCP.
    if (!tcp) return std::vector<DnsMessage>{MakeAnswer(q, {.truncated = true})};
    return std::vector<DnsMessage>{MakeAnswer(q, {.addresses = {kRight}})};
  });
  auto answer = Exchange(base::Context().WithTimeout(std::chrono::seconds(5)),
                         Query("big.example.test."), server.Dialer());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_FALSE(IsTruncated(*answer));
  EXPECT_EQ(AddressesOf(*answer), std::vector<IpAddress>{kRight});
  EXPECT_EQ(server.Log(),
            (std::vector<std::string>{"udp A big.example.test.", "tcp A big.example.test."}));
}

// Over UDP a mismatch is passed over, but here it must end the exchange with an error. The second
// shape differs from the query in letter case alone.
TEST(DnsExchangeTest, TcpAnswerMustMatch) {
  const AnswerSpec mismatches[] = {{.id_delta = 7}, {.name_override = "BIG.example.test."}};
  for (const AnswerSpec& shape : mismatches) {
    FakeDnsServer server([&](const DnsMessage& q, bool tcp) {
      if (!tcp) return std::vector<DnsMessage>{MakeAnswer(q, {.truncated = true})};
      return std::vector<DnsMessage>{MakeAnswer(q, shape)};
    });
    auto answer = Exchange(base::Context().WithTimeout(std::chrono::seconds(5)),
                           Query("big.example.test."), server.Dialer());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text(), "dns answer does not match the query");
  }
}

TEST(DnsExchangeTest, EndsWithItsContext) {
  FakeDnsServer silent([](const DnsMessage&, bool) { return std::vector<DnsMessage>{}; });
  base::Context ctx = base::Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto answer = Exchange(ctx, Query("slow.example.test."), silent.Dialer());
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would terminate the process.
  canceller.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().Is(base::Error::Kind::kCanceled));

  // The same silence under a deadline must give a different error kind from an explicit cancel.
  auto timed_out = Exchange(base::Context().WithTimeout(std::chrono::milliseconds(50)),
                            Query("slow.example.test."), silent.Dialer());
  ASSERT_FALSE(timed_out.ok());
  EXPECT_TRUE(timed_out.error().Is(base::Error::Kind::kDeadlineExceeded));
}

TEST(DnsExchangeTest, RefusesWhatIsNotAQuery) {
  FakeDnsServer server([](const DnsMessage&, bool) { return std::vector<DnsMessage>{}; });
  // Three bytes cannot hold the 12-byte DNS header. The context is given no timeout and the
  // handler sends nothing, so the refusal has to come from checking the query itself.
  auto answer = Exchange(base::Context(), DnsMessage{0, 1, 2}, server.Dialer());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "invalid dns query");
}

}  // namespace
}  // namespace lumitrove::network
