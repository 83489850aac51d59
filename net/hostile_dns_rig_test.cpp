#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "net/testing/physical_rig.h"
#include "net/testing/scripted_dns_server.h"

namespace lumitrove::net {
namespace {

constexpr char kServer[] = "10.88.0.7";
constexpr int kStrayDatagrams = 20;
constexpr int kWarmupLookups = 200;
constexpr int kLookups = 2000;
// Far below what the stray datagrams cost while ldns leaked on them (tens of MiB over these
// lookups), far above what the allocator's own growth can be.
constexpr long kMaxGrowthKib = 4 * 1024;

// Before each real answer the server sends datagrams that a resolver must pass over: an additional
// section with two TSIG records that the header counts longer than it is, once with the query's
// ID and question and once with another ID.
testing::ScriptedDnsServer::Reply FloodedAnswer(const DnsMessage& query, bool) {
  const std::optional<testing::DnsQuestion> question = testing::ReadQuestion(query);
  if (!question) return {};
  const DnsMessage leaking = testing::AppendRecords(
      testing::MakeAnswer(query, {}), testing::DnsSection::kAdditional,
      {testing::TsigRecord(question->id), testing::TsigRecord(question->id)}, 3);
  DnsMessage stray = leaking;
  stray[0] ^= 0x5a;
  testing::ScriptedDnsServer::Reply reply;
  for (int i = 0; i < kStrayDatagrams; ++i) reply.messages.push_back(i % 2 ? leaking : stray);
  reply.messages.push_back(testing::MakeAnswer(
      query, {.addresses = question->type == 1
                               ? std::vector<ip::IpAddress>{*ip::IpAddress::Parse("10.1.0.7")}
                               : std::vector<ip::IpAddress>{}}));
  return reply;
}

std::map<std::string, std::string> Fields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (std::size_t eq = line.find('='); eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fields;
}

// The helper resolves site-exception names and tunnel endpoints through this resolver, so a
// server on the physical network decides how many datagrams it reads: they must cost nothing
// that stays. The probe runs the resolver in a process of its own, whose resident memory is then
// its alone; under the sanitizers its exit also fails on any leak.
TEST(HostileDnsRigTest, StrayDatagramsLeaveTheResolversMemoryFlat) {
  LUMITROVE_REQUIRE_RIG();
  testing::PhysicalRig rig;
  rig.AddServerAddress(kServer);
  std::optional<testing::ScriptedDnsServer> server;
  {
    auto inside = rig.server().Enter();
    server.emplace(FloodedAnswer, *ip::IpAddress::Parse(kServer), 53);
  }
  const rigs::CommandResult probe =
      rig.client().RunCommand({LUMITROVE_LOOKUP_PROBE, rig.uplink(), kServer, "svc.test.",
                               std::to_string(kWarmupLookups), std::to_string(kLookups)},
                              110);
  ASSERT_TRUE(probe.ok()) << probe.output;
  std::map<std::string, std::string> fields = Fields(probe.output);
  EXPECT_EQ(fields["failures"], "0") << probe.output;
  ASSERT_TRUE(fields.count("warm_kib") && fields.count("end_kib")) << probe.output;
  const long growth = std::stol(fields["end_kib"]) - std::stol(fields["warm_kib"]);
  EXPECT_LT(growth, kMaxGrowthKib) << probe.output;
  // Every lookup asked for both families, and so met the stray datagrams twice.
  EXPECT_GE(server->Log().size(), 2u * kLookups);
}

}  // namespace
}  // namespace lumitrove::net
