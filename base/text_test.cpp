/*
 * Pins down the text helpers mostly with tables of inputs chosen at the edges of what each
 * accepts. Hexadecimal and UTF-8 are tested in both directions, so the encoder and the decoder
 * also check each other. Inputs with a NUL byte are given an explicit length, since a view made
 * from a bare literal would stop at the NUL.
 */
#include "base/text.h"

#include <array>

#include <gtest/gtest.h>

namespace lumitrove::base {
namespace {

TEST(TextTest, TrimAsciiTakesOnlyTheSetAtTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view set;
    std::string_view want;
  };
  // The last cases show that the set decides: \v stays when the given set lacks it, a NUL byte is
  // not a space, and a dash between letters survives because only the ends are trimmed.
  const Case cases[] = {
      {"", kAsciiSpace, ""},
      {" \t\n\v\f\r", kAsciiSpace, ""},
      {"\v a b \f", kAsciiSpace, "a b"},
      {"x", kAsciiSpace, "x"},
      {"\xc2\xa0x\xc2\xa0", kAsciiSpace, "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII
      {"\v x \v", " \t\r\n", "\v x \v"},
      {std::string_view("\0x\0", 3), kAsciiSpace, std::string_view("\0x\0", 3)},
      {"--a-b--", "-", "a-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimAscii(c.text, c.set), c.want) << c.text;
}

TEST(TextTest, AsciiLowerLeavesEverythingButAToZ) {
  // '@' and '[' sit just outside A-Z, and '`' and '{' just outside a-z, so a range that is off by
  // one fails here.
  EXPECT_EQ(AsciiLower("AZaz@[`{09"), "azaz@[`{09");
  // In UTF-8 these capitals consist of bytes above 0x7f, which must pass through unchanged.
  EXPECT_EQ(AsciiLower("ПРИМЕР.РФ Ä"), "ПРИМЕР.РФ Ä");
  EXPECT_EQ(AsciiLower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
}

TEST(TextTest, HexDigits) {
  // An int counter can reach 256 and end the loop; an unsigned char would wrap to 0.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const int want = ch >= '0' && ch <= '9'   ? c - '0'
                     : ch >= 'a' && ch <= 'f' ? c - 'a' + 10
                     : ch >= 'A' && ch <= 'F' ? c - 'A' + 10
                                              : -1;
    EXPECT_EQ(HexDigitValue(ch), want) << c;
  }
  // Takes each digit back to its value, so the two helpers must agree on all sixteen.
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    EXPECT_EQ(HexDigitValue(HexDigitChar(nibble)), static_cast<int>(nibble));
  }
  EXPECT_EQ(HexDigitChar(0x1a), 'a');  // only the low four bits count
}

TEST(TextTest, HexEncodeAndDecode) {
  const std::array<unsigned char, 4> bytes = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(HexEncode(bytes), "007fabff");
  EXPECT_EQ(HexEncode(std::string_view("\x00\x7f\xab\xff", 4)), "007fabff");
  EXPECT_EQ(HexEncode(std::string_view()), "");

  struct Case {
    std::string_view hex;
    std::optional<std::string> want;
  };
  // Beyond mixed case, the table covers odd lengths, a bad digit in either place of a pair, and
  // the sign and 0x prefix that number parsers often accept. "0x00" has an even length, so it is
  // the 'x' that rejects it.
  const Case cases[] = {
      {"", std::string()},    {"007FabFF", std::string("\x00\x7f\xab\xff", 4)},
      {"0", std::nullopt},    {"abc", std::nullopt},
      {"0g", std::nullopt},   {"g0", std::nullopt},
      {" 00", std::nullopt},  {"+1", std::nullopt},
      {"0x00", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HexDecode(c.hex), c.want) << c.hex;
}

TEST(TextTest, DecodeUtf8TakesOnlyWellFormedSequences) {
  struct Case {
    std::string_view text;
    std::optional<char32_t> code_point;  // length is the whole text when decoded
  };
  // The accepted rows sit at the limits of each length and on both sides of the surrogates: df bf
  // is 0x1f << 6 | 0x3f = 0x7ff, the last two-byte value, and e0 a0 80 is 0x800, the first
  // three-byte one. Many rejected rows are their nearest neighbours, such as e0 9f bf, which would
  // spell 0x7ff in three bytes.
  const Case cases[] = {
      {std::string_view("\0", 1), 0},
      {"\x7f", 0x7f},
      {"\xc2\x80", 0x80},
      {"\xdf\xbf", 0x7ff},
      {"\xe0\xa0\x80", 0x800},
      {"\xed\x9f\xbf", 0xd7ff},
      {"\xee\x80\x80", 0xe000},
      {"\xef\xbf\xbf", 0xffff},
      {"\xf0\x90\x80\x80", 0x10000},
      {"\xf4\x8f\xbf\xbf", 0x10ffff},
      {"", std::nullopt},
      {"\x80", std::nullopt},  // continuation byte as a lead
      {"\xbf", std::nullopt},
      {"\xc0\x80", std::nullopt},  // overlong two-byte forms
      {"\xc1\xbf", std::nullopt},
      {"\xe0\x80\x80", std::nullopt},  // overlong three-byte form
      {"\xe0\x9f\xbf", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},  // surrogates
      {"\xed\xbf\xbf", std::nullopt},
      {"\xf0\x80\x80\x80", std::nullopt},  // overlong four-byte form
      {"\xf0\x8f\xbf\xbf", std::nullopt},
      {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xf5\x80\x80\x80", std::nullopt},
      {"\xff", std::nullopt},
      {"\xc2", std::nullopt},  // truncated
      {"\xe2\x82", std::nullopt},
      {"\xf0\x9f\x98", std::nullopt},
      {"\xc2\x41", std::nullopt},          // a second byte that does not continue
      {"\xe2\x82\xc0", std::nullopt},      // a third
      {"\xf0\x9f\x98\x7f", std::nullopt},  // a fourth
  };
  for (const Case& c : cases) {
    auto decoded = DecodeUtf8(c.text);
    // Stops before either optional is read if they disagree. The text is printed through
    // PrintToString because many rows are not valid UTF-8.
    ASSERT_EQ(decoded.has_value(), c.code_point.has_value()) << ::testing::PrintToString(c.text);
    if (!decoded) continue;
    EXPECT_EQ(decoded->code_point, *c.code_point) << ::testing::PrintToString(c.text);
    EXPECT_EQ(decoded->length, c.text.size()) << ::testing::PrintToString(c.text);
  }
}

TEST(TextTest, DecodeUtf8ReadsAtAPositionWithinItsText) {
  // Offsets: 'a' at 0, a whole two-byte sequence at 1 and 2, then at 3 and 4 the start of a
  // three-byte sequence that lacks its last byte. Position 5 is the end of the text.
  const std::string_view text = "a\xd0\x96\xe2\x82";
  EXPECT_EQ(DecodeUtf8(text, 0)->code_point, U'a');
  EXPECT_EQ(DecodeUtf8(text, 1)->code_point, U'Ж');
  EXPECT_EQ(DecodeUtf8(text, 1)->length, 2u);
  EXPECT_FALSE(DecodeUtf8(text, 2));  // inside a sequence
  EXPECT_FALSE(DecodeUtf8(text, 3));  // the sequence runs past the end of the view
  EXPECT_FALSE(DecodeUtf8(text, 5));
  // The view ends after d0 although 96 follows it in memory, so decoding it would mean the length
  // was ignored.
  EXPECT_FALSE(DecodeUtf8(text.substr(0, 2), 1));  // does not read past the view
}

TEST(TextTest, AppendUtf8RoundTripsEveryLength) {
  // The first and last values of each encoded length, plus the neighbours of the surrogates.
  // Surrogates themselves are left out: AppendUtf8 would encode them, but DecodeUtf8 refuses the
  // result.
  for (char32_t code_point : {U'\0', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xd7ff', U'\xe000',
                              U'\xffff', U'\x10000', U'\x10ffff'}) {
    // Starting from a non-empty string shows that the sequence is appended; decoding then begins
    // at 1, and the expected length leaves out the 'x'.
    std::string out = "x";
    AppendUtf8(out, code_point);
    auto decoded = DecodeUtf8(out, 1);
    ASSERT_TRUE(decoded) << static_cast<unsigned>(code_point);
    EXPECT_EQ(decoded->code_point, code_point);
    EXPECT_EQ(decoded->length, out.size() - 1);
  }
}

}  // namespace
}  // namespace lumitrove::base
