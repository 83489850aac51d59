/*
 * Checks domain normalisation and the direct-name policy through their public results alone. A
 * parameterised table sends single inputs to NormalizeDomain, while the plain tests build policies
 * with NewPolicy and ask them about names. Errors are compared as exact text, so rewording a
 * message in the implementation breaks these tests. No test leaves state behind for another.
 */
#include "siterouting/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumitrove::siterouting {
namespace {

// The input is a std::string rather than a char pointer so that it can hold a NUL byte: the row
// "a\0b.com" passes its length, 7, because a plain literal would end after "a".
struct NormalizeCase {
  std::string input;
  std::string want;  // the ASCII form, or the error text
  bool ok;
};

// Gives an empty string when n is zero or less. The table uses it to sit on length limits:
// Repeat("a.", 125) is 250 bytes, so "abc" brings the name to 253 and "abcd" to 254.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// These must match the texts listed for NormalizeDomain word for word.
const std::string kInvalid = "invalid domain";
const std::string kIp = "IP addresses are not domains";
const std::string kSuffix = "domain requires a public suffix";

class NormalizeDomainTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeDomainTest, GivesCanonicalFormOrFirstFailingCheck) {
  const NormalizeCase& c = GetParam();
  base::Result<std::string> got = NormalizeDomain(c.input);
  // A failed result holds no string, so the assertion has to end the test before the value is
  // read.
  if (c.ok) {
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  } else {
    // The streamed value is evaluated only if the assertion fails, which is just when there is a
    // value to print.
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

// Several rows show the order of the checks. "192.0.2.1." reports an IP address because the final
// dot goes first, and 64 letters without a dot lack a suffix, while the same label before ".com"
// is invalid. Only one dot is dropped, so "example.com.." still ends in an empty label.
INSTANTIATE_TEST_SUITE_P(
    Names, NormalizeDomainTest,
    testing::Values(
        // Trimming, one final dot, case.
        NormalizeCase{"  Example.COM.  ", "example.com", true},
        NormalizeCase{"\u00a0example.com\u3000", "example.com", true},
        NormalizeCase{"example.com..", kInvalid, false}, NormalizeCase{"", kInvalid, false},
        NormalizeCase{" \t ", kInvalid, false}, NormalizeCase{".", kInvalid, false},
        // Unicode and punycode.
        NormalizeCase{"пример.рф", "xn--e1afmkfd.xn--p1ai", true},
        NormalizeCase{"ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai", true},
        NormalizeCase{"XN--E1AFMKFD.xn--P1AI", "xn--e1afmkfd.xn--p1ai", true},
        NormalizeCase{"example\u3002com", "example.com", true},
        NormalizeCase{"faß.de", "xn--fa-hia.de", true},  // non-transitional keeps ß
        NormalizeCase{"\u1e9e.de", "xn--zca.de", true},  // capital sharp s lowers to ß first
        NormalizeCase{"e\xcc\x81xample.com", "xn--xample-9ua.com", true},  // NFC
        NormalizeCase{"\u0645\u062b\u0627\u0644.com", "xn--mgbh0fb.com", true},
        NormalizeCase{"\u0645\u062b\u0627\u0644a.com", kInvalid, false},  // bidi rule
        NormalizeCase{"a\u200db.com", kInvalid, false},                   // joiner check
        NormalizeCase{"xn--abc.com", kInvalid, false},                    // bad ACE label
        NormalizeCase{"\xff.com", kInvalid, false},                       // not UTF-8
        // Forbidden characters and STD3 rules.
        NormalizeCase{"*.example.com", kInvalid, false},
        NormalizeCase{"user@example.com", kInvalid, false},
        NormalizeCase{"example.com:443", kInvalid, false},
        NormalizeCase{"[2001:db8::1]", kInvalid, false},
        NormalizeCase{"example.com/path", kInvalid, false},
        NormalizeCase{"exa mple.com", kInvalid, false},
        NormalizeCase{std::string("a\0b.com", 7), kInvalid, false},
        NormalizeCase{"a_b.com", kInvalid, false},
        NormalizeCase{"a\uff3fb.com", kInvalid, false},  // fullwidth low line maps to "_"
        NormalizeCase{"a$b.com", kInvalid, false},
        NormalizeCase{"a\u2488com", kInvalid, false},  // "1." as one character
        // Hyphens.
        NormalizeCase{"-a.com", kInvalid, false}, NormalizeCase{"a-.com", kInvalid, false},
        NormalizeCase{"ab--c.com", kInvalid, false}, NormalizeCase{"a-b.com", "a-b.com", true},
        NormalizeCase{"-localhost", kInvalid, false},  // the hyphen check precedes the suffix one
        // IP addresses and single labels.
        NormalizeCase{"10.0.0.1", kIp, false}, NormalizeCase{"192.0.2.1.", kIp, false},
        NormalizeCase{"ru", kSuffix, false}, NormalizeCase{"localhost", kSuffix, false},
        NormalizeCase{Repeat("a", 64), kSuffix, false},  // the label check comes later
        // Lengths.
        NormalizeCase{Repeat("a", 63) + ".com", Repeat("a", 63) + ".com", true},
        NormalizeCase{Repeat("a", 64) + ".com", kInvalid, false},
        NormalizeCase{Repeat("a.", 125) + "abc", Repeat("a.", 125) + "abc", true},  // 253
        NormalizeCase{Repeat("a.", 125) + "abcd", kInvalid, false},                 // 254
        NormalizeCase{Repeat("a.", 512) + "a", kInvalid, false},  // 1025 bytes before any IDNA
        NormalizeCase{"a..com", kInvalid, false}));

// Matching goes by whole labels: "badexample.com" ends with the listed text but not after a dot,
// "example.com.evil.org" has it at the wrong end, and "com" is only a parent of the listed name.
TEST(PolicyTest, DirectNamesByRulesAndZones) {
  struct Case {
    bool russian;
    std::vector<std::string> domains;
    std::string name;
    bool direct;
  };
  const std::vector<std::string> listed = {"example.com"};
  // The three "mail.ru" rows separate the two ways to be direct: by zone with the flag set, not at
  // all with neither, and by the list with the flag off. The Cyrillic and the punycode spelling of
  // one .рф name must give the same answer.
  const Case cases[] = {
      {false, listed, "example.com", true},
      {false, listed, "a.b.example.com", true},
      {false, listed, "A.B.Example.COM.", true},
      {false, listed, "badexample.com", false},
      {false, listed, "example.com.evil.org", false},
      {false, listed, "com", false},
      {false, listed, "not a name", false},
      {false, {"пример.рф"}, "www.ПРИМЕР.рф", true},
      {true, {}, "mail.ru", true},
      {false, {}, "mail.ru", false},
      {false, {"mail.ru"}, "mail.ru", true},
      {true, {}, "сайт.рф", true},
      {true, {}, "a.b.сайт.рф", true},
      {true, {}, "xn--80aswg.xn--p1ai", true},
      {true, {}, "example.su", true},
      {true, {}, "example.rus", false},
      {true, {}, "ru", false},  // not a name at all
      {true, {}, "example.com", false},
  };
  for (const Case& c : cases) {
    base::Result<Policy> policy = NewPolicy(c.russian, c.domains);
    ASSERT_TRUE(policy.ok()) << policy.error().text();
    // All rows share this line, so the message has to say which one failed. A mismatch does not
    // stop the loop, and the remaining rows are still checked.
    EXPECT_EQ(policy->Direct(c.name), c.direct)
        << c.name << " russian=" << c.russian << " domains=" << testing::PrintToString(c.domains);
  }
}

// The second name lies in a .ru zone, so it also shows that the flag starts off.
TEST(PolicyTest, MissingPolicyIsNeverDirect) {
  Policy missing;
  EXPECT_FALSE(missing.Direct("example.com"));
  EXPECT_FALSE(missing.Direct("mail.ru"));
}

TEST(PolicyTest, CountsEntriesBeforeRemovingDuplicates) {
  // These 257 copies would shrink to a single domain, yet they are refused, because the limit of
  // 256 applies to the list as given.
  std::vector<std::string> too_many(257, "example.com");
  base::Result<Policy> refused = NewPolicy(false, too_many);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "too many domains");

  // Exactly 256 entries, the largest list accepted. Entry 1 normalises to the same name as entry 0
  // and entry 2 is the only different one, so 256 entries become two domains.
  std::vector<std::string> full(256, "example.com");
  full[1] = "Example.COM.";
  full[2] = "other.org";
  base::Result<Policy> built = NewPolicy(true, full);
  ASSERT_TRUE(built.ok()) << built.error().text();
  EXPECT_THAT(built->domains(), testing::ElementsAre("example.com", "other.org"));
  EXPECT_TRUE(built->russian());
}

// A valid first entry does not rescue the policy. The error belongs to "localhost", not to the
// address after it, which would give a different text.
TEST(PolicyTest, FirstBadEntryFailsTheWholePolicy) {
  base::Result<Policy> policy = NewPolicy(false, {"example.com", "localhost", "10.0.0.1"});
  ASSERT_FALSE(policy.ok());
  EXPECT_EQ(policy.error().text(), "domain requires a public suffix");
}

}  // namespace
}  // namespace lumitrove::siterouting
