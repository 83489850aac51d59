/*
 * Drives the exchange without a tunnel: a Recorder plays both the tunnel device and the asker,
 * keeping accepted packets and results under one mutex. A test asks a question, takes the sent
 * datagram from the Recorder, builds a reply from its addresses and ports, and hands that to
 * Offer. The exchange's timer thread can call into the Recorder too, so the Recorder is declared
 * first and outlives the exchange, whose destructor joins that thread.
 */
#include "dataplane/engine/tunnel_dns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dataplane/engine/dns_packets.h"
#include "net/testing/scripted_dns_server.h"

namespace lumitrove::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using net::testing::AnswerShape;
using net::testing::MakeAnswer;
using net::testing::MakeQuery;

ip::IpAddress Ip(const char* text) { return *ip::IpAddress::Parse(text); }

// What the exchange sent into the tunnel and what it settled, with waits bounded generously.
class Recorder {
 public:
  // Both families have a source address, so servers of either kind can be asked. The overall time
  // is three times per_server, which lets two silent servers each use up their own: 20 ms twice
  // stays under 60 ms.
  TunnelDnsExchange::Options Options(
      std::vector<ip::IpAddress> servers,
      std::chrono::milliseconds per_server = std::chrono::seconds(6)) {
    return {.servers = std::move(servers),
            .sources = {Ip("10.9.0.2"), Ip("fd09::2")},
            .send =
                [this](std::span<const std::uint8_t> packet) {
                  std::lock_guard lock(mu_);
                  if (fail_sends_) return base::Status(base::Error("queue closed"));
                  sent_.emplace_back(packet.begin(), packet.end());
                  changed_.notify_all();
                  return base::Status();
                },
            .per_server = per_server,
            .overall = per_server * 3};
  }
  TunnelDnsExchange::Done Done() {
    return [this](const net::DnsMessage&, base::Result<net::DnsMessage> answer) {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(answer));
      changed_.notify_all();
    };
  }
  // The n-th datagram sent (from 0), once it has been.
  std::optional<DnsDatagram> Sent(std::size_t n) {
    std::unique_lock lock(mu_);
    // A wait that runs out gives nullopt, which the tests assert on, so a packet that never comes
    // fails a test instead of hanging it.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_.size() > n; })) {
      return std::nullopt;
    }
    return ParseDatagram(sent_[n]);
  }
  std::size_t SentCount() {
    std::lock_guard lock(mu_);
    return sent_.size();
  }
  std::optional<base::Result<net::DnsMessage>> Result() {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !results_.empty(); })) {
      return std::nullopt;
    }
    return results_.front();
  }
  std::size_t ResultCount() {
    std::lock_guard lock(mu_);
    return results_.size();
  }
  void FailSends() {
    std::lock_guard lock(mu_);
    fail_sends_ = true;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Bytes> sent_;
  std::vector<base::Result<net::DnsMessage>> results_;
  bool fail_sends_ = false;
};

// The server's answer to a question that was sent, as the tunnel hands it back.
Bytes AnswerPacket(const DnsDatagram& question, const net::DnsMessage& answer) {
  return DnsReplyPacket(question.key, answer);
}

const net::DnsMessage kQuery = MakeQuery({.name = "tunnel-site.com."});

net::DnsSummary Summary(const net::DnsMessage& query) { return *net::SummarizeDns(query); }

TEST(TunnelDnsTest, QuestionLeavesFromTheTunnelAddressAndItsAnswerComesBackAsItIs) {
  Recorder r;
  TunnelDnsExchange exchange(r.Options({Ip("10.9.0.1")}));
  exchange.Ask(kQuery, Summary(kQuery), r.Done());
  const std::optional<DnsDatagram> sent = r.Sent(0);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->message, kQuery);
  EXPECT_EQ(ip::IpAddress::V4({sent->key.source[0], sent->key.source[1], sent->key.source[2],
                               sent->key.source[3]}),
            Ip("10.9.0.2"));
  EXPECT_EQ(sent->key.destination_port, 53);
  EXPECT_GE(sent->key.source_port, kTunnelDnsPortsFirst);

  const net::DnsMessage answer =
      MakeAnswer(kQuery, {.records = {"tunnel-site.com. 60 IN A 10.9.0.1"}});
  Bytes from_elsewhere = AnswerPacket(*sent, answer);
  // Offset 15 is the last byte of the source address, which fills bytes 12 to 15 of an IPv4
  // header.
  from_elsewhere[15] = 7;  // 10.9.0.7 is not the server asked
  EXPECT_FALSE(exchange.Offer(from_elsewhere));
  Bytes other_port = AnswerPacket(*sent, answer);
  // The UDP header follows the 20-byte IPv4 header and its destination port is bytes 2 and 3;
  // flipping the lowest bit names a neighbouring port, where no question is pending.
  other_port[20 + 3] ^= 1;
  EXPECT_FALSE(exchange.Offer(other_port));
  EXPECT_EQ(r.ResultCount(), 0u);

  EXPECT_TRUE(exchange.Offer(AnswerPacket(*sent, answer)));
  const auto result = r.Result();
  ASSERT_TRUE(result.has_value() && result->ok());
  EXPECT_EQ(**result, answer);
  // Settled: the same answer again is none of the exchange's business.
  EXPECT_FALSE(exchange.Offer(AnswerPacket(*sent, answer)));
}

TEST(TunnelDnsTest, MismatchedAnswerMovesOnToTheNextServer) {
  const struct Case {
    std::string name;
    AnswerShape bad;
  } cases[] = {
      {"other ID", {.id_delta = 1}},
      {"question in other letter case", {.name_override = "TUNNEL-site.com."}},
      {"not a response", {.response = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    TunnelDnsExchange exchange(r.Options({Ip("10.9.0.1"), Ip("fd09::1")}));
    exchange.Ask(kQuery, Summary(kQuery), r.Done());
    const auto first = r.Sent(0);
    ASSERT_TRUE(first.has_value());
    // Offer still returns true: the datagram came from the asked server to the question's port, so
    // it is consumed though its content is rejected. The next server is asked inside this same
    // call.
    EXPECT_TRUE(exchange.Offer(AnswerPacket(*first, MakeAnswer(kQuery, c.bad))));
    const auto second = r.Sent(1);
    ASSERT_TRUE(second.has_value());
    // Only fd09::1 is an IPv6 server, so the family tells that the second one was asked.
    EXPECT_EQ(second->key.family, 6);
    EXPECT_EQ(r.ResultCount(), 0u);
    const net::DnsMessage good = MakeAnswer(kQuery, {});
    EXPECT_TRUE(exchange.Offer(AnswerPacket(*second, good)));
    const auto result = r.Result();
    ASSERT_TRUE(result.has_value() && result->ok());
    EXPECT_EQ(**result, good);
  }
}

TEST(TunnelDnsTest, FailuresOfEveryServerEndTheQuestion) {
  {
    SCOPED_TRACE("silent servers");
    Recorder r;
    // Each server times out after 20 ms and the timer thread moves the question on, so the failure
    // comes after about 40 ms with nothing offered.
    TunnelDnsExchange exchange(
        r.Options({Ip("10.9.0.1"), Ip("10.9.0.3")}, std::chrono::milliseconds(20)));
    exchange.Ask(kQuery, Summary(kQuery), r.Done());
    const auto result = r.Result();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    EXPECT_EQ(r.SentCount(), 2u) << "each server asked once";
  }
  {
    SCOPED_TRACE("no servers");
    Recorder r;
    // AskFrom's loop has no server to go through, so the question fails without any server having
    // left a reason in q.last.
    TunnelDnsExchange exchange(r.Options({}));
    exchange.Ask(kQuery, Summary(kQuery), r.Done());
    const auto result = r.Result();
    ASSERT_TRUE(result.has_value() && !result->ok());
    EXPECT_EQ(result->error().text(), "DNS server unavailable");
  }
  {
    SCOPED_TRACE("no tunnel address of the server's family");
    Recorder r;
    auto options = r.Options({Ip("fd09::1")});
    // An IPv4 source alone cannot serve an IPv6 server, so the question fails before a packet is
    // built.
    options.sources = {Ip("10.9.0.2")};
    TunnelDnsExchange exchange(options);
    exchange.Ask(kQuery, Summary(kQuery), r.Done());
    const auto result = r.Result();
    ASSERT_TRUE(result.has_value() && !result->ok());
    EXPECT_EQ(result->error().text(), "no tunnel address for the DNS server");
    EXPECT_EQ(r.SentCount(), 0u);
  }
  {
    SCOPED_TRACE("a query no datagram to the server carries");
    Recorder r;
    TunnelDnsExchange exchange(r.Options({Ip("10.9.0.1")}));
    // An IPv4 datagram holds at most 65535 - 20 - 8 = 65507 bytes of UDP payload, so this is one
    // byte too many. The summary comes from kQuery and is not compared with anything here, as no
    // answer arrives.
    exchange.Ask(net::DnsMessage(65508, 0), Summary(kQuery), r.Done());
    const auto result = r.Result();
    ASSERT_TRUE(result.has_value() && !result->ok());
    EXPECT_EQ(result->error().text(), "DNS request too large");
    EXPECT_EQ(r.SentCount(), 0u);
  }
  {
    SCOPED_TRACE("the tunnel takes nothing");
    Recorder r;
    // AskFrom takes the question back out of pending_ after the refused send, and with no second
    // server the send's own error is the result.
    r.FailSends();
    TunnelDnsExchange exchange(r.Options({Ip("10.9.0.1")}));
    exchange.Ask(kQuery, Summary(kQuery), r.Done());
    const auto result = r.Result();
    ASSERT_TRUE(result.has_value() && !result->ok());
    EXPECT_EQ(result->error().text(), "queue closed");
  }
}

TEST(TunnelDnsTest, CloseDropsQuestionsStillOut) {
  Recorder r;
  TunnelDnsExchange exchange(r.Options({Ip("10.9.0.1")}));
  exchange.Ask(kQuery, Summary(kQuery), r.Done());
  const auto sent = r.Sent(0);
  ASSERT_TRUE(sent.has_value());
  exchange.Close();
  EXPECT_FALSE(exchange.Offer(AnswerPacket(*sent, MakeAnswer(kQuery, {}))));
  // After Close a question is dropped without a send or a call of Done, which the final counts of
  // 0 results and 1 packet confirm.
  exchange.Ask(kQuery, Summary(kQuery), r.Done());
  exchange.Close();
  EXPECT_EQ(r.ResultCount(), 0u);
  EXPECT_EQ(r.SentCount(), 1u);
}

}  // namespace
}  // namespace lumitrove::engine
