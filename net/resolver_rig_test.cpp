#include <gtest/gtest.h>

#include "net/resolver.h"
#include "net/testing/physical_rig.h"

namespace lumitrove::net {
namespace {

std::vector<std::string> Texts(const std::vector<ip::IpAddress>& addresses) {
  std::vector<std::string> out;
  for (const ip::IpAddress& a : addresses) out.push_back(a.ToString());
  return out;
}

// Three servers that each give svc.test their own address (and no AAAA, authoritatively), one
// that refuses everything, one that answers A but refuses AAAA, and one on IPv6.
class ResolverRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    rig_ = std::make_unique<testing::PhysicalRig>();
    for (int i = 1; i <= 3; ++i) {
      rig_->StartDns("10.88.0." + std::to_string(i),
                     {"--local=/test/", "--host-record=svc.test,10.1.0." + std::to_string(i)});
    }
    rig_->StartDns("10.88.0.4", {});
    rig_->StartDns("10.88.0.5", {"--host-record=svc.test,10.1.0.5"});
    rig_->StartDns("fd00:88::6", {"--local=/test/", "--host-record=svc.test,10.1.0.6,fd00:1::6"});
  }

  base::Result<std::vector<ip::IpAddress>> Lookup(const StubResolver& resolver) {
    auto inside = rig_->client().Enter();
    return resolver.LookupHost(base::Context().WithTimeout(std::chrono::seconds(20)), "svc.test");
  }

  std::unique_ptr<testing::PhysicalRig> rig_;
};

TEST_F(ResolverRigTest, SuccessiveQueriesStartAtSuccessiveServers) {
  StubResolver resolver = rig_->Record({"10.88.0.1", "10.88.0.2", "10.88.0.3"}).Resolver();
  // Each lookup opens two connections (A, then AAAA), so the A queries go to servers 1, 3, 2, 1.
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto found = Lookup(resolver);
    ASSERT_TRUE(found.ok()) << found.error().text();
    ASSERT_EQ(found->size(), 1u);
    seen.push_back(found->front().ToString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"10.1.0.1", "10.1.0.3", "10.1.0.2", "10.1.0.1"}));
}

TEST_F(ResolverRigTest, RefusingServerIsPassedOver) {
  auto found = Lookup(rig_->Record({"10.88.0.4", "10.88.0.2"}).Resolver());
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(Texts(*found), std::vector<std::string>{"10.1.0.2"});
}

TEST_F(ResolverRigTest, RefusedAAAAFailsTheLookup) {
  auto found = Lookup(rig_->Record({"10.88.0.5"}).Resolver());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text(), "lookup svc.test: server refused the query");
}

TEST_F(ResolverRigTest, IPv6ServerOverTheUplink) {
  auto found = Lookup(rig_->Record({"fd00:88::6"}).Resolver());
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(Texts(*found), (std::vector<std::string>{"10.1.0.6", "fd00:1::6"}));

  // Without IPv6 on the record the server cannot be dialled at all.
  Physical v4_only = rig_->Record({"fd00:88::6"});
  v4_only.gateway6.clear();
  v4_only.has_v6 = false;
  auto refused = Lookup(v4_only.Resolver());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "lookup svc.test: physical IPv6 unavailable for udp6");
}

}  // namespace
}  // namespace lumitrove::net
