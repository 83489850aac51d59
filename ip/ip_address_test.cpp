/*
 * Table-driven checks of address and prefix text, comparing what the parser accepts with the
 * canonical text printed back. Refused input is marked by a null expected string, and such rows
 * stop after the check that nothing was parsed. The remaining tests build values from literals
 * through the same parser, then check family, classification, socket address conversion and range
 * membership. Because literals are dereferenced without a check, each must be text the parser
 * accepts.
 */
#include "ip/ip_address.h"

#include <gtest/gtest.h>

namespace lumitrove::ip {
namespace {

struct ParseCase {
  const char* text;
  const char* canonical;  // nullptr: refused
  // Compared only for accepted rows; a refused row leaves the loop body before this is read.
  bool v6;
};

TEST(IpAddressTest, ParsesAndPrintsCanonically) {
  const ParseCase cases[] = {
      {"192.168.1.10", "192.168.1.10", false},
      {"0.0.0.0", "0.0.0.0", false},
      {"255.255.255.255", "255.255.255.255", false},
      {"01.2.3.4", nullptr, false},
      {"256.1.1.1", nullptr, false},
      {"1.2.3", nullptr, false},
      {"1.2.3.4.5", nullptr, false},
      {"1.2.3.4 ", nullptr, false},
      {"1..2.3", nullptr, false},
      {"", nullptr, false},
      {"1.2.3.4%eth0", nullptr, false},
      {"::", "::", true},
      {"::1", "::1", true},
      {"1::", "1::", true},
      {"FE80:0000::0001", "fe80::1", true},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", true},
      // The longer zero run is shortened; on a tie the first.
      {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::", true},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", true},
      // A single zero group is never shortened.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", true},
      {"::ffff:1.1.1.1", "::ffff:1.1.1.1", true},
      {"::ffff:0101:0101", "::ffff:1.1.1.1", true},
      {"fe80::1%eth0", "fe80::1%eth0", true},
      {"fe80::1%", nullptr, true},
      {"fe80::1::2", nullptr, true},
      {"12345::", nullptr, true},
      {"fd7a:115c:a1e0:0:0:0:0:1:2", nullptr, true},
  };
  for (const ParseCase& c : cases) {
    auto parsed = IpAddress::Parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    // A failed assertion returns from the whole test, so the dereferences below never touch an
    // empty optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->ToString(), c.canonical) << c.text;
    EXPECT_EQ(parsed->is_v6(), c.v6) << c.text;
  }
}

TEST(IpAddressTest, MappedAddressesKeepTheirFamilyUntilUnmapped) {
  IpAddress mapped = *IpAddress::Parse("::ffff:198.18.0.1");
  EXPECT_TRUE(mapped.is_v6());
  EXPECT_TRUE(mapped.IsV4MappedV6());
  EXPECT_EQ(mapped.Unmap(), *IpAddress::Parse("198.18.0.1"));
  // Equality includes the family, so the mapped address and its IPv4 form differ although they
  // name the same host.
  EXPECT_NE(mapped, mapped.Unmap());
  IpAddress plain = *IpAddress::Parse("2001:db8::1");
  EXPECT_EQ(plain.Unmap(), plain);
}

TEST(IpAddressTest, Classifies) {
  struct Case {
    const char* text;
    bool loopback, unspecified, multicast;
  };
  // The last row is loopback only after unmapping. Classification looks at the address as written,
  // so all three answers are false for it.
  const Case cases[] = {
      {"127.0.0.53", true, false, false},  {"::1", true, false, false},
      {"0.0.0.0", false, true, false},     {"::", false, true, false},
      {"224.0.0.251", false, false, true}, {"239.255.255.255", false, false, true},
      {"ff02::fb", false, false, true},    {"192.168.1.1", false, false, false},
      {"fe80::1", false, false, false},    {"::ffff:127.0.0.1", false, false, false},
  };
  for (const Case& c : cases) {
    IpAddress a = *IpAddress::Parse(c.text);
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.text;
    EXPECT_EQ(a.IsMulticast(), c.multicast) << c.text;
  }
}

TEST(IpAddressTest, SockaddrRoundTrip) {
  for (const char* text : {"10.1.2.3", "2001:db8::53"}) {
    IpAddress a = *IpAddress::Parse(text);
    sockaddr_storage storage;
    socklen_t length = a.ToSockaddr(53, &storage);
    // The length returned by ToSockaddr is passed on unchanged, since it differs between the two
    // families.
    auto back = IpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, a);
  }
  EXPECT_FALSE(IpAddress::FromSockaddr(nullptr, 0).has_value());
}

TEST(IpPrefixTest, ContainsOnlyItsOwnFamilyWithoutZone) {
  // Nine bits cover the first octet and the top bit of the second. 127 is 01111111 and shares the
  // clear top bit of 0, while 128 is 10000000 and falls outside.
  IpPrefix v4{*IpAddress::Parse("10.0.0.0"), 9};
  EXPECT_TRUE(v4.Contains(*IpAddress::Parse("10.127.255.255")));
  EXPECT_FALSE(v4.Contains(*IpAddress::Parse("10.128.0.0")));
  EXPECT_FALSE(v4.Contains(*IpAddress::Parse("::ffff:10.0.0.1")));
  // Ten bits fix fe and the top two bits of the next byte, which are 10. That admits fe80 through
  // febf; fec0 has 11 there and is out.
  IpPrefix v6{*IpAddress::Parse("fe80::"), 10};
  EXPECT_TRUE(v6.Contains(*IpAddress::Parse("febf::1")));
  EXPECT_FALSE(v6.Contains(*IpAddress::Parse("fec0::1")));
  EXPECT_FALSE(v6.Contains(*IpAddress::Parse("fe80::1%eth0")));
  EXPECT_EQ(v6.ToString(), "fe80::/10");
}

TEST(IpPrefixTest, ParsesKeepingHostBitsAndMasksOnRequest) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
    const char* masked;
  };
  const Case cases[] = {
      {"10.8.0.2/24", "10.8.0.2/24", "10.8.0.0/24"},
      {"10.1.2.3/8", "10.1.2.3/8", "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/0"},
      {"2001:DB8::1/32", "2001:db8::1/32", "2001:db8::/32"},
      {"fd00::1/128", "fd00::1/128", "fd00::1/128"},
      {"::/0", "::/0", "::/0"},
      {"10.8.0.2", nullptr, nullptr},
      {"10.8.0.2/33", nullptr, nullptr},
      {"10.8.0.2/", nullptr, nullptr},
      {"10.8.0.2/08", nullptr, nullptr},
      {"10.8.0.2/+8", nullptr, nullptr},
      {"fe80::1%eth0/64", nullptr, nullptr},
      {"::1/129", nullptr, nullptr},
      {"host/24", nullptr, nullptr},
      {"10.8.0.2/24/1", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Names the row in each failure below, which is why these checks do not stream the text
    // themselves.
    SCOPED_TRACE(c.text);
    std::optional<IpPrefix> parsed = IpPrefix::Parse(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ToString(), c.written);
    EXPECT_EQ(parsed->Masked().ToString(), c.masked);
    // The range is the same with or without the host bits.
    EXPECT_TRUE(parsed->Contains(parsed->address));
    // Masking clears only bits that Contains ignores, so the address as written must still be
    // inside.
    EXPECT_TRUE(parsed->Masked().Contains(parsed->address));
  }
}

}  // namespace
}  // namespace lumitrove::ip
