/*
 * Checks the parsers, the signature renderer, the combined validation and the classifier, mostly
 * through tables of inputs with expected results. Each loop prints the case's text or name on
 * failure, so a broken row can be found directly. Rows sit on both sides of a limit where one
 * exists, which makes the tables a record of the exact bounds. Tests that draw random bytes check
 * only the properties that hold for every draw.
 */
#include "dataplane/awg/obfuscation.h"

#include <gtest/gtest.h>

#include <string>

#include "dataplane/awg/crypto.h"

namespace lumitrove::awg {
namespace {

// Accepted texts must also survive formatting unchanged, so the table holds only canonical
// spellings; "5-5" would parse but come back as "5".
TEST(HeaderRangeTest, ParsesSingleValuesAndRangesAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    HeaderRange range;
  } cases[] = {
      {"0", true, {0, 0}},
      {"5", true, {5, 5}},
      {"100-200", true, {100, 200}},
      {"4294967295", true, {4294967295u, 4294967295u}},
      {"0-4294967295", true, {0, 4294967295u}},
      {"5-4", false, {}},
      {"4294967296", false, {}},
      {"-1", false, {}},
      {"+1", false, {}},
      {"1 - 2", false, {}},
      {"1-", false, {}},
      {"", false, {}},
      {"1-2-3", false, {}},
      {"0x10", false, {}},
  };
  for (const Case& c : cases) {
    auto r = ParseHeaderRange(c.text);
    // Stops the test on a mismatch, because the branches below read the value or the error
    // according to c.ok.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.range) << c.text;
      EXPECT_EQ(FormatHeaderRange(*r), c.text);
    } else {
      EXPECT_EQ(r.error().sys_errno(), EINVAL);
    }
  }
}

// The timestamp has four different bytes, so a wrong byte order shows up in the output.
std::vector<uint8_t> Render(const Signature& sig) {
  std::vector<uint8_t> out(sig.size());
  sig.Render(out, 0x01020304);
  return out;
}

// The size column is the sum of the tag outputs: "<r 10><rc 5><rd 7><t>" gives 10 + 5 + 7 + 4 =
// 26. Parsing can succeed without a signature, which is why ok and set are separate columns.
TEST(SignatureTest, TagLanguage) {
  InitCrypto();
  struct Case {
    const char* text;
    bool ok;
    bool set;
    size_t size;
  } cases[] = {
      {"<b 0xdeadBEEF>", true, true, 4},
      {"<b c0ffee>", true, true, 3},
      {"<r 10><rc 5><rd 7><t>", true, true, 26},
      {"text outside <r 2> is ignored", true, true, 2},
      {"<d><ds><dz 3>", true, true, 3},
      {"<r 0>", true, true, 0},
      {"<b 0xabc 1 2>", false, false, 0},  // odd number of digits
      {"<b 0x>", false, false, 0},
      {"<b 0xzz>", false, false, 0},
      {"<b>", false, false, 0},
      {"<x 1>", false, false, 0},
      {"<c>", false, false, 0},
      {"<>", false, false, 0},
      {"<   >", false, false, 0},
      {"<r -1>", false, false, 0},
      {"<r>", false, false, 0},
      {"<r 65536>", false, false, 0},
      {"<r 40000><r 40000>", false, false, 0},
      {"<r 1", false, false, 0},
      {"no tags at all", true, false, 0},
      {"", true, false, 0},
  };
  for (const Case& c : cases) {
    auto sig = Signature::Parse(c.text);
    ASSERT_EQ(sig.ok(), c.ok) << c.text;
    // A refused text has no value to inspect.
    if (!c.ok) continue;
    ASSERT_EQ(sig->has_value(), c.set) << c.text;
    if (c.set) {
      EXPECT_EQ((*sig)->size(), c.size) << c.text;
      EXPECT_EQ((*sig)->text(), c.text);
    }
  }
}

// The five tags land at fixed places: bytes at 0 to 2, timestamp at 3 to 6, letters at 7 to 70,
// digits at 71 to 134 and zeros at 135 and 136.
TEST(SignatureTest, RendersEachTagsBytes) {
  InitCrypto();
  auto sig = Signature::Parse("<b 0xC0ffee><t><rc 64><rd 64><dz 2>");
  ASSERT_TRUE(sig.ok() && sig->has_value());
  std::vector<uint8_t> out = Render(**sig);
  ASSERT_EQ(out.size(), 3u + 4 + 64 + 64 + 2);
  // Covers the only leading bytes that are fully predictable, and shows that mixed-case hex is
  // accepted.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
            (std::vector<uint8_t>{0xc0, 0xff, 0xee, 1, 2, 3, 4}));
  // The random parts are checked by character class, since their values change from run to run.
  for (size_t i = 7; i < 71; ++i) EXPECT_TRUE(std::isalpha(out[i])) << i;
  for (size_t i = 71; i < 135; ++i) EXPECT_TRUE(std::isdigit(out[i])) << i;
  EXPECT_EQ(out[135], 0);
  EXPECT_EQ(out[136], 0);
}

// The largest accepted prefix is 65534 less the message size, so it differs per key: 65534 - 92 =
// 65442 for s2 and 65534 - 64 = 65470 for s3.
TEST(ObfuscationNumberTest, Bounds) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"jc", "0", true},       {"jc", "1024", true},     {"jc", "1025", false},
      {"jc", "-1", false},     {"jc", "4x", false},      {"jc", "", false},
      {"jmin", "65534", true}, {"jmax", "65535", false}, {"s1", "65386", true},
      {"s1", "65387", false},  {"s2", "65442", true},    {"s2", "65443", false},
      {"s3", "65470", true},   {"s3", "65471", false},   {"s4", "65502", true},
      {"s4", "65503", false},  {"s1", "-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseObfuscationNumber(c.key, c.value).ok(), c.ok) << c.key << "=" << c.value;
  }
}

// Edits one aspect of the default settings per case, so a failure points at a single rule. The s4
// rows straddle the limit for an MTU of 1420: 64083 + 1420 + 32 is exactly 65535, and one more is
// refused.
TEST(ObfuscationTest, ValidateChecksTheCombination) {
  struct Case {
    const char* name;
    void (*edit)(Obfuscation&);
    bool ok;
  } cases[] = {
      {"defaults", [](Obfuscation&) {}, true},
      {"h1 overlaps default h2",
       [](Obfuscation& o) {
         // Contains 2, the default header of the next type.
         o.h[0] = {1, 10};
       },
       false},
      {"disjoint ranges",
       [](Obfuscation& o) {
         // Adjacent ranges are fine as long as no value is shared, and the last may run up to the
         // 32-bit maximum.
         o.h = {{{5, 100}, {101, 200}, {201, 300}, {301, 4294967295u}}};
       },
       true},
      {"touching ranges",
       [](Obfuscation& o) {
         // Both ends are inclusive, so 100 belongs to the first two ranges.
         o.h = {{{5, 100}, {100, 200}, {3, 3}, {4, 4}}};
       },
       false},
      {"zero header allowed",
       [](Obfuscation& o) {
         o.h[0] = {0, 0};
       },
       true},
      {"jmin above jmax", [](Obfuscation& o) { o.jc = 1, o.jmin = 50, o.jmax = 10; }, false},
      {"jmin above jmax without junk", [](Obfuscation& o) { o.jmin = 50, o.jmax = 10; }, true},
      {"s4 with mtu fits", [](Obfuscation& o) { o.s[3] = 65535 - 1420 - 32; }, true},
      {"s4 with mtu too big", [](Obfuscation& o) { o.s[3] = 65535 - 1420 - 31; }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case so that one edit cannot leak into the next.
    Obfuscation o;
    c.edit(o);
    EXPECT_EQ(o.Validate(1420).ok(), c.ok) << c.name;
  }
}

// Filler bytes read as 0xeeeeeeee, which lies outside the header ranges of the classifier test, so
// only the header written at header_at can match.
std::vector<uint8_t> Datagram(size_t size, size_t header_at, uint32_t header) {
  std::vector<uint8_t> d(size, 0xee);
  // A header that would run past the end is left out, which keeps the helper usable for very short
  // sizes.
  if (header_at + 4 <= size) WriteLe32(d.data() + header_at, header);
  return d;
}

// Sizes are prefix plus message: 10 + 148 = 158, 20 + 92 = 112, 30 + 64 = 94 and 40 + 32 = 72. The
// 158-byte transport row fails the initiation header check at offset 10 and is then accepted at
// offset 40.
TEST(ObfuscationTest, ClassifiesBySizeThenHeaderInFixedOrder) {
  Obfuscation o;
  // Four different prefixes make the returned offset reveal which rule matched.
  o.s = {10, 20, 30, 40};
  o.h = {{{100, 199}, {200, 299}, {300, 399}, {400, 499}}};
  using T = MessageType;
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::optional<T> type;
    size_t offset;
  } cases[] = {
      {"initiation", Datagram(158, 10, 150), T::kInitiation, 10},
      {"initiation header out of range", Datagram(158, 10, 250), std::nullopt, 0},
      {"response", Datagram(112, 20, 299), T::kResponse, 20},
      {"cookie reply", Datagram(94, 30, 300), T::kCookieReply, 30},
      {"transport", Datagram(40 + 32 + 100, 40, 450), T::kTransport, 40},
      {"keepalive", Datagram(72, 40, 400), T::kTransport, 40},
      {"transport one byte short", Datagram(71, 40, 400), std::nullopt, 0},
      {"transport of initiation size", Datagram(158, 40, 401), T::kTransport, 40},
      {"unpadded keepalive", Datagram(32, 0, 420), T::kTransport, 0},
      {"initiation size, initiation header, no prefix", Datagram(148, 0, 150), std::nullopt, 0},
      {"short", Datagram(31, 0, 400), std::nullopt, 0},
      {"junk", Datagram(500, 0, 0xeeeeeeee), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto got = o.Classify(c.datagram);
    ASSERT_EQ(got.has_value(), c.type.has_value()) << c.name;
    // Unrecognised datagrams carry no type or offset to compare.
    if (!got) continue;
    EXPECT_EQ(got->type, *c.type) << c.name;
    EXPECT_EQ(got->offset, c.offset) << c.name;
  }
}

TEST(ObfuscationTest, RandomHeadersStayInTheirRange) {
  InitCrypto();
  Obfuscation o;
  // Covers a single value, a small range and one ending at the 32-bit maximum. The ranges overlap,
  // which is harmless here because drawing a header looks at one range only.
  o.h = {{{7, 7}, {10, 12}, {0, 4294967295u}, {4000000000u, 4294967295u}}};
  bool seen[3] = {};
  // With three possible response headers, 300 draws make missing one of them practically
  // impossible, provided the draw is even.
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(o.RandomHeader(MessageType::kInitiation), 7u);
    uint32_t r = o.RandomHeader(MessageType::kResponse);
    ASSERT_TRUE(r >= 10 && r <= 12);
    seen[r - 10] = true;
    // Needs no upper check, since the range ends at the largest value the type can hold.
    EXPECT_GE(o.RandomHeader(MessageType::kTransport), 4000000000u);
  }
  // Proves that both ends of the range can be drawn, not just the values between them.
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

}  // namespace
}  // namespace lumitrove::awg
