/*
 * Checks the building blocks of domain name normalisation one at a time: trimming, lower-casing,
 * conversion to and from the ASCII form, and the final check of an ASCII name. Inputs sit at the
 * edges of the rules, such as malformed UTF-8, empty labels and lengths one past a limit.
 */
#include "siterouting/domain_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumitrove::siterouting {
namespace {

TEST(DomainNameTest, TrimsUnicodeSpaceOnly) {
  EXPECT_EQ(TrimUnicodeSpace(" \t\u00a0\u2003a b\u3000\n"), "a b");
  EXPECT_EQ(TrimUnicodeSpace("\u200bx"), "\u200bx");  // zero-width space is not white space
  // The invalid byte stops the scan from the front, yet the space after it is still trimmed from
  // the back.
  EXPECT_EQ(TrimUnicodeSpace("\xff "), "\xff");
  EXPECT_EQ(TrimUnicodeSpace("   "), "");
}

TEST(DomainNameTest, LowersWithFullUnicodeRules) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // The non-ASCII letters other than U+0130 and capital sigma need the C.UTF-8 locale on the
  // machine. For sigma, the scan skips a dot and finds the cased letter after it, so the form is
  // not final; a hyphen is neither skipped nor cased, so the form is final.
  const Case cases[] = {
      {"ExAmPlE", "example"},
      {"ПРИМЕР", "пример"},
      {"\u1e9e", "\u00df"},              // capital sharp s
      {"\u0130", "i\u0307"},             // capital I with dot above becomes two code points
      {"\u0391\u03a3", "\u03b1\u03c2"},  // final sigma at the end
      {"\u0391\u03a3.\u0395\u039b", "\u03b1\u03c3.\u03b5\u03bb"},  // the dot does not end a word
      {"\u0391\u03a3-\u0392", "\u03b1\u03c2-\u03b2"},
      {"\u03a3", "\u03c3"},  // no cased letter before it
      {"\U00010400", "\U00010428"},
      {"\xc0\x80", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},  // surrogate
      {"\xe2\x82", std::nullopt},      // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeLower(c.in), c.want) << c.in;
}

TEST(DomainNameTest, DnsLengthVerificationIsOptional) {
  const std::string long_label(64, 'a');
  EXPECT_EQ(IdnaToAscii(long_label + ".com"), long_label + ".com");
  EXPECT_EQ(IdnaToAscii(long_label + ".com", {.verify_dns_length = true}), std::nullopt);
  EXPECT_EQ(IdnaToAscii("a..com"), "a..com");
  EXPECT_EQ(IdnaToAscii("a..com", {.verify_dns_length = true}), std::nullopt);
  // The Cyrillic letter takes this name through libidn2 instead of the plain ASCII path.
  EXPECT_EQ(IdnaToAscii("\u0430..com", {.verify_dns_length = true}), std::nullopt);
  EXPECT_EQ(IdnaToAscii("\u0430.com", {.verify_dns_length = true}), "xn--80a.com");
}

TEST(DomainNameTest, UnicodeFormRoundTrips) {
  EXPECT_EQ(IdnaToUnicode("xn--e1afmkfd.xn--p1ai"), "пример.рф");
  EXPECT_EQ(IdnaToUnicode("www.example.com"), "www.example.com");
  // Sharp s survives because processing is non-transitional; mapped to "ss", it would not convert
  // back to the same label.
  EXPECT_EQ(IdnaToUnicode("xn--zca.com"), "\u00df.com");
  EXPECT_EQ(IdnaToUnicode("xn--abc.com"), std::nullopt);
}

TEST(DomainNameTest, ChecksAsciiNameInOrder) {
  EXPECT_EQ(CheckAsciiName("example.com"), AsciiNameFault::kNone);
  // This name also lacks a dot, so the result shows that length is checked first.
  EXPECT_EQ(CheckAsciiName(std::string(254, 'a')), AsciiNameFault::kTooLong);
  EXPECT_EQ(CheckAsciiName("192.0.2.1"), AsciiNameFault::kIpAddress);
  EXPECT_EQ(CheckAsciiName("01.2.3.4"), AsciiNameFault::kNone);  // not an address
  EXPECT_EQ(CheckAsciiName("localhost"), AsciiNameFault::kTooFewLabels);
  EXPECT_EQ(CheckAsciiName("a_b.com"), AsciiNameFault::kBadLabel);
  EXPECT_EQ(CheckAsciiName("a.-b.com"), AsciiNameFault::kBadLabel);
  EXPECT_EQ(CheckAsciiName("a..com"), AsciiNameFault::kBadLabel);
}

}  // namespace
}  // namespace lumitrove::siterouting
