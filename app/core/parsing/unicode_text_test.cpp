/*
 * Checks the UTF-8 helpers on literal byte strings.
 */
#include "app/core/parsing/unicode_text.h"

#include <string>

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(UnicodeText, TrimRemovesUnicodeSpaceAndByteOrderMarks) {
  EXPECT_EQ(Trim(" \t\v\r\n a b \xC2\xA0\xE2\x80\x83\xEF\xBB\xBF"), "a b");
  EXPECT_EQ(Trim("\xE3\x80\x80текст\xC2\x85"), "текст");
  EXPECT_EQ(Trim(""), "");
  // A broken sequence is kept as it is and never read past.
  EXPECT_EQ(Trim(" \xE2\x80 "), "\xE2\x80");
}

TEST(UnicodeText, CutsCountCodePointsNotBytesOrUtf16Units) {
  // Gives 119 + 1 + 2 = 122 code points, though the text has 125 bytes and 123 UTF-16 units;
  // cutting at 120 must keep the four-byte emoji whole.
  const std::string name = std::string(119, 'a') + "\xF0\x9F\x98\x80" + "bc";  // an emoji
  EXPECT_EQ(CodePointCount(name), 122u);
  EXPECT_EQ(CutCodePoints(name, 120), std::string(119, 'a') + "\xF0\x9F\x98\x80");
  EXPECT_EQ(CutCodePoints("Привет", 3), "При");
  EXPECT_EQ(CutCodePoints("ab", 5), "ab");
  EXPECT_EQ(CutCodePoints("a\xF0\x9F", 5), "a\xF0\x9F");
}

TEST(UnicodeText, CaseAndWhitespace) {
  EXPECT_EQ(ToLower("НАЗВАНИЕ Name"), "название name");
  EXPECT_EQ(ToUpper("fi"), "FI");
  // The literal is split because a "b" directly after \xA0 would be read as another hex digit of
  // the escape.
  EXPECT_TRUE(
      ContainsWhitespace("a\xC2\xA0"
                         "b"));
  EXPECT_FALSE(ContainsWhitespace("ab"));
  EXPECT_FALSE(IsValidUtf8("\xFF"));
}

}  // namespace
}  // namespace lumitrove::app
