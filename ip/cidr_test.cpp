/*
 * Checks in one table that accepted CIDR text keeps its host bits when written back, that masking
 * clears them, and that malformed text is refused.
 */
#include "ip/cidr.h"

#include <gtest/gtest.h>

namespace lumitrove::ip {
namespace {

TEST(CidrTest, ParsesKeepingHostBitsAndMasksOnRequest) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
    const char* masked;
  };
  // The lengths 0, 32 and 128 cover the edges of masking, and 33 and 129 are one past each
  // family's limit. "2001:DB8::1" also shows that the output is lower case whatever the input was.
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
    SCOPED_TRACE(c.text);
    std::optional<Cidr> parsed = Cidr::Parse(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(parsed.has_value());
      // A refused text has no value to print or mask.
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ToString(), c.written);
    EXPECT_EQ(parsed->Masked().ToString(), c.masked);
  }
}

}  // namespace
}  // namespace lumitrove::ip
