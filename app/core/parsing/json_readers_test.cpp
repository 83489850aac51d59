/*
 * Covers the JSON readers with tables of JSON texts and expected results, including kinds of value
 * that must yield nothing.
 */
#include "app/core/parsing/json_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumitrove::app {
namespace {

TEST(JsonReaders, ReadIntTakesIntegersAndTheirTexts) {
  struct Case {
    const char* json;
    std::optional<int64_t> value;
  };
  // 9223372036854775807 is the largest value that fits and the next integer must give nothing.
  // 1400.0 is refused because its text keeps the ".0", and "1e3" because an exponent is not part
  // of a decimal integer.
  for (const Case& c :
       {Case{"1400", 1400}, Case{"-3", -3}, Case{"\" 1400 \"", 1400}, Case{"\"+7\"", 7},
        Case{"1400.0", {}}, Case{"\"12.5\"", {}}, Case{"\"1e3\"", {}}, Case{"\"abc\"", {}},
        Case{"\"\"", {}}, Case{"\"+-5\"", {}}, Case{"true", {}}, Case{"null", {}}, Case{"[1]", {}},
        Case{"9223372036854775807", INT64_MAX}, Case{"9223372036854775808", {}}}) {
    EXPECT_EQ(ReadInt(Json::parse(c.json)), c.value) << c.json;
  }
}

TEST(JsonReaders, TextOfEveryKind) {
  struct Case {
    const char* json;
    const char* text;
  };
  // 1e21 is the first power of ten written with an exponent, and 0.000001 the last small one
  // written without.
  for (const Case& c :
       {Case{"\"a b\"", "a b"}, Case{"12", "12"}, Case{"1400.0", "1400.0"}, Case{"12.5", "12.5"},
        Case{"1e21", "1e+21"}, Case{"1.5e-7", "1.5e-7"}, Case{"0.000001", "0.000001"},
        Case{"-0.25", "-0.25"}, Case{"true", "true"}, Case{"[1, \"a\", null]", "[1, a, null]"},
        Case{"{\"k\": [2]}", "{k: [2]}"}}) {
    EXPECT_EQ(TextOf(Json::parse(c.json)), c.text) << c.json;
  }
  EXPECT_EQ(OptionalText(Json()), std::nullopt);
}

TEST(JsonReaders, StringListTrimsAndDropsEmpties) {
  // The number 7 is kept as text, while a text of spaces is dropped because emptiness is tested
  // after trimming.
  EXPECT_THAT(StringList(Json::parse(R"([" a ", "", 7, null, "  "])")),
              ::testing::ElementsAre("a", "7"));
  EXPECT_THAT(StringList(Json::parse(R"("a")")), ::testing::IsEmpty());
}

}  // namespace
}  // namespace lumitrove::app
