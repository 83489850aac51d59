/*
 * Checks the address arithmetic at its edges: the ends of the ranges and their close neighbours,
 * the index limits, and the round trip from index to addresses and back. Offsets beyond the index
 * limit are tested apart, since FakeIndex reports them although FakeAddresses never produces them.
 */
#include "net/synthetic.h"

#include <gtest/gtest.h>

namespace lumitrove::net {
namespace {

// The text must be a valid address, as the parse result is dereferenced unchecked.
ip::IpAddress Addr(const char* text) { return *ip::IpAddress::Parse(text); }

TEST(SyntheticTest, IsFakeTestsAddressesAsWritten) {
  struct Case {
    const char* text;
    bool fake;
  };
  const Case cases[] = {
      {"198.18.0.0", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.17.255.255", false},
      {"198.20.0.0", false},
      {"10.0.0.1", false},
      {"fd7a:115c:a1e0::1", true},
      {"fd7a:115c:a1e0::1:0", true},
      {"fd7a:115c:a1e0::ffff:ffff", true},
      {"fd7a:115c:a1e0:0:0:1::", false},
      {"fd7a:115c:a1e1::1", false},
      {"::ffff:198.18.0.1", false},
      {"fd7a:115c:a1e0::1%eth0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFake(Addr(c.text)), c.fake) << c.text;
}

TEST(SyntheticTest, IndexesMapToBothRanges) {
  struct Case {
    std::uint32_t index;
    const char* v4;
    const char* v6;
  };
  // 256 is the first index to carry into the second-lowest byte, and 1 and 65534 are the limits.
  const Case cases[] = {
      {1, "198.18.0.1", "fd7a:115c:a1e0::1"},
      {42, "198.18.0.42", "fd7a:115c:a1e0::2a"},
      {256, "198.18.1.0", "fd7a:115c:a1e0::100"},
      {65534, "198.18.255.254", "fd7a:115c:a1e0::fffe"},
  };
  for (const Case& c : cases) {
    auto pair = FakeAddresses(c.index);
    ASSERT_TRUE(pair.ok()) << c.index;
    EXPECT_EQ(pair->v4.ToString(), c.v4);
    EXPECT_EQ(pair->v6.ToString(), c.v6);
    EXPECT_EQ(FakeIndex(pair->v4), c.index);
    EXPECT_EQ(FakeIndex(pair->v6), c.index);
  }
  // 70000 is 0x11170, which needs 17 bits; cut to the two bytes written for IPv6 it would pass for
  // index 4464.
  for (std::uint32_t bad : {0u, 65535u, 70000u}) {
    auto pair = FakeAddresses(bad);
    ASSERT_FALSE(pair.ok()) << bad;
    EXPECT_EQ(pair.error().text(), "invalid fake index");
  }
}

TEST(SyntheticTest, IndexCoversTheWholeRange) {
  EXPECT_EQ(FakeIndex(Addr("198.19.0.1")), 65537u);
  EXPECT_EQ(FakeIndex(Addr("198.19.255.255")), 131071u);
  EXPECT_EQ(FakeIndex(Addr("fd7a:115c:a1e0::1:0")), 65536u);
  EXPECT_EQ(FakeIndex(Addr("198.18.0.0")), 0u);
  EXPECT_EQ(FakeIndex(Addr("10.0.0.1")), std::nullopt);
  EXPECT_EQ(FakeIndex(Addr("::ffff:198.18.0.1")), std::nullopt);
}

TEST(SyntheticTest, RangesPrintAsRoutes) {
  EXPECT_EQ(FakeIPv4Range().ToString(), "198.18.0.0/15");
  EXPECT_EQ(FakeIPv6Range().ToString(), "fd7a:115c:a1e0::/96");
}

}  // namespace
}  // namespace lumitrove::net
