/*
 * Runs the exchange with its real threads against scripted UDP servers, which the dial function
 * reaches in place of the listed addresses. A test builds the exchange with Exchange, passes
 * Results::Done to Ask and then blocks in Await, since callbacks arrive on waiting threads and in
 * no fixed order. Between them the tests cover matching answers, moving on to the next server, the
 * final errors, and refusal at the limit or after Close.
 */
#include "dataplane/engine/direct_dns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/testing/scripted_dns_server.h"

namespace lumitrove::engine {
namespace {

using namespace std::chrono_literals;
using net::testing::AnswerShape;
using net::testing::LoopbackDial;
using net::testing::MakeAnswer;
using net::testing::MakeQuery;
using net::testing::ScriptedDnsServer;

// Dereferenced unchecked, so only for literals known to be valid addresses.
ip::IpAddress Address(const char* text) { return *ip::IpAddress::Parse(text); }

const net::DnsMessage kDirectQuery = MakeQuery({.name = "direct-site.com."});

net::DnsSummary SummaryOf(const net::DnsMessage& query) { return *net::SummarizeDns(query); }

// The questions the exchange settled, waited for generously.
class Results {
 public:
  // The callback keeps a pointer to this object and must not run once it is gone.
  DirectDnsExchange::Done Done() {
    return [this](const net::DnsMessage&, base::Result<net::DnsMessage> answer) {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(answer));
      changed_.notify_all();
    };
  }
  // Once n have been settled: the first n.
  std::vector<base::Result<net::DnsMessage>> Await(size_t n) {
    std::unique_lock lock(mu_);
    // On timeout this returns too, with fewer than n results, so callers assert the size before
    // indexing.
    changed_.wait_for(lock, 20s, [&] { return results_.size() >= n; });
    // A copy made under the lock, holding everything settled so far.
    return results_;
  }
  // Does not wait, so the number is final only once the exchange is closed and its threads are
  // joined.
  size_t Count() {
    std::lock_guard lock(mu_);
    return results_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<base::Result<net::DnsMessage>> results_;
};

// The overall time is three times per_server, so with two silent servers it is never what ends the
// question: at 20 ms each they use 40 of 60 ms. The number of waiters stays at its default of 4.
std::unique_ptr<DirectDnsExchange> Exchange(std::vector<std::pair<ip::IpAddress, uint16_t>> servers,
                                            std::chrono::milliseconds per_server = 6s,
                                            size_t max_questions = 512) {
  std::vector<ip::IpAddress> addresses;
  for (const auto& s : servers) addresses.push_back(s.first);
  auto exchange = DirectDnsExchange::Create({.servers = addresses,
                                             .dial = LoopbackDial(servers),
                                             .per_server = per_server,
                                             .overall = per_server * 3,
                                             .max_questions = max_questions});
  EXPECT_TRUE(exchange.ok());
  return exchange.ok() ? std::move(*exchange) : nullptr;
}

TEST(DirectDnsTest, EveryQuestionOfAManyIsAnsweredAsTheServerAnswered) {
  ScriptedDnsServer server([](const net::DnsMessage& query, bool) {
    return ScriptedDnsServer::Reply{
        .messages = {MakeAnswer(query, {.addresses = {Address("192.0.2.7")}})}};
  });
  auto exchange = Exchange({{Address("192.0.2.53"), server.port()}});
  Results r;
  std::vector<net::DnsMessage> queries;
  // 200 questions in turn over 4 waiters make 50 each, well below the 128 that each may have out.
  for (int i = 0; i < 200; ++i) {
    queries.push_back(MakeQuery(
        {.name = "n" + std::to_string(i) + ".direct-site.com.", .id = static_cast<uint16_t>(i)}));
    ASSERT_TRUE(exchange->Ask(queries.back(), SummaryOf(queries.back()), r.Done()));
  }
  const auto results = r.Await(queries.size());
  ASSERT_EQ(results.size(), queries.size());
  std::vector<net::DnsMessage> answers;
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error().text();
    answers.push_back(*result);
  }
  // Answers come back in the order the threads finish, so they are searched by content. Every
  // query has its own name and ID, which ties an expected answer to one question.
  for (const net::DnsMessage& query : queries) {
    const net::DnsMessage expected = MakeAnswer(query, {.addresses = {Address("192.0.2.7")}});
    EXPECT_NE(std::find(answers.begin(), answers.end(), expected), answers.end());
  }
}

TEST(DirectDnsTest, AMismatchedOrRefusedAnswerMovesOnToTheNextServer) {
  const struct Case {
    std::string name;
    std::optional<AnswerShape> bad;  // none: the first server does not exist
  } cases[] = {
      {"other ID", AnswerShape{.id_delta = 1}},
      {"question in other letter case", AnswerShape{.name_override = "DIRECT-site.com."}},
      {"not a response", AnswerShape{.response = false}},
      {"port unreachable", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDnsServer first([&](const net::DnsMessage& query, bool) {
      return ScriptedDnsServer::Reply{
          .messages = {MakeAnswer(query, c.bad.value_or(AnswerShape{}))}};
    });
    ScriptedDnsServer second([](const net::DnsMessage& query, bool) {
      return ScriptedDnsServer::Reply{.messages = {MakeAnswer(query, {})}};
    });
    // A port nobody listens on: the socket fails with the port-unreachable answer.
    const uint16_t first_port = c.bad ? first.port() : 9;
    auto exchange =
        Exchange({{Address("192.0.2.53"), first_port}, {Address("192.0.2.54"), second.port()}});
    Results r;
    ASSERT_TRUE(exchange->Ask(kDirectQuery, SummaryOf(kDirectQuery), r.Done()));
    const auto results = r.Await(1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok()) << results[0].error().text();
    // Only the answer of the second server may reach the callback; the rejected one leaves no
    // trace in the result.
    EXPECT_EQ(*results[0], MakeAnswer(kDirectQuery, {}));
    EXPECT_EQ(second.Log().size(), 1u);
  }
}

TEST(DirectDnsTest, FailuresOfEveryServerEndTheQuestion) {
  {
    SCOPED_TRACE("silent servers");
    // An empty reply sends nothing back, so only the deadline can move the question on.
    ScriptedDnsServer silent(
        [](const net::DnsMessage&, bool) { return ScriptedDnsServer::Reply{}; });
    // Both addresses lead to the same scripted server, so its one log counts the questions to
    // both.
    auto exchange = Exchange(
        {{Address("192.0.2.53"), silent.port()}, {Address("192.0.2.54"), silent.port()}}, 20ms);
    Results r;
    ASSERT_TRUE(exchange->Ask(kDirectQuery, SummaryOf(kDirectQuery), r.Done()));
    const auto results = r.Await(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok());
    EXPECT_EQ(silent.Log().size(), 2u) << "each server asked once";
  }
  {
    SCOPED_TRACE("no servers");
    auto exchange = Exchange({});
    Results r;
    // Ask still takes the question, since it does not look at the server list; the error comes
    // through the callback.
    ASSERT_TRUE(exchange->Ask(kDirectQuery, SummaryOf(kDirectQuery), r.Done()));
    const auto results = r.Await(1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].ok());
    EXPECT_EQ(results[0].error().text(), "DNS server unavailable");
  }
  {
    SCOPED_TRACE("a query no datagram to the server carries");
    ScriptedDnsServer server([](const net::DnsMessage& query, bool) {
      return ScriptedDnsServer::Reply{.messages = {MakeAnswer(query, {})}};
    });
    auto exchange = Exchange({{Address("192.0.2.53"), server.port()}});
    Results r;
    // An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes of UDP payload, so this is one
    // byte too many. The summary comes from a normal query because a block of zeros is only there
    // for its size.
    ASSERT_TRUE(exchange->Ask(net::DnsMessage(65508, 0), SummaryOf(kDirectQuery), r.Done()));
    const auto results = r.Await(1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].ok());
    EXPECT_EQ(results[0].error().text(), "DNS request too large");
    // The size is checked before a socket is even opened, so the server must have seen nothing.
    EXPECT_TRUE(server.Log().empty());
  }
}

TEST(DirectDnsTest, QuestionsBeyondTheLimitAndAfterCloseAreRefused) {
  ScriptedDnsServer silent([](const net::DnsMessage&, bool) { return ScriptedDnsServer::Reply{}; });
  // Four waiting threads take two questions each.
  auto exchange = Exchange({{Address("192.0.2.53"), silent.port()}}, 6s, 8);
  Results r;
  int taken = 0;
  // The limit of 8 gives each waiter 2 places. 12 questions in turn bring each one 3, and the
  // third is refused because the silent server frees no place within the 6 s.
  for (int i = 0; i < 12; ++i)
    taken += exchange->Ask(kDirectQuery, SummaryOf(kDirectQuery), r.Done()) ? 1 : 0;
  EXPECT_EQ(taken, 8);
  exchange->Close();
  EXPECT_FALSE(exchange->Ask(kDirectQuery, SummaryOf(kDirectQuery), r.Done()));
  // The second call finds the waiters stopped and returns without joining again.
  exchange->Close();
  EXPECT_EQ(r.Count(), 0u) << "questions still out are dropped";
}

}  // namespace
}  // namespace lumitrove::engine
