/*
 * Pins down the conversions between channel values and JSON text in both directions, and the
 * memory count kept while a value is being built. Two tables hold a named input and either its
 * exact outcome or nullopt for a refusal, and one parameterized test per direction runs each row.
 * Separate tests cover what does not fit a row: the missing value, the layout of doubles, broken
 * text and the builder's budget. The nested helpers build the same shape as a value and as JSON,
 * so both directions are held to the same depth limit.
 */
#include "desktop/channel_values.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumitrove::desktop {
namespace {

using nlohmann::json;
using ui::Value;
using ui::ValueList;
using ui::ValueMap;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each pass wraps the value in one more list, so the string ends up at depth innermost_depth: with
// 48 the lists sit at depths 0 to 47 and the string at 48.
Value NestedLists(int innermost_depth) {
  Value v("deep");
  for (int i = 0; i < innermost_depth; ++i) v = Value(ValueList{v});
  return v;
}

// The JSON twin of NestedLists: the same count must give the same shape, since the tables pair the
// two as input and expected result.
json NestedArrays(int innermost_depth) {
  json j = "deep";
  for (int i = 0; i < innermost_depth; ++i) j = json::array({j});
  return j;
}

struct ArgsCase {
  std::string name;
  Value value;
  std::optional<std::string> json;  // compact JSON; nullopt: refused
};

class ArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

// The assertion on has_value ends the test when only one side is refused, so the expected text is
// dereferenced only when it exists. The comparison is of exact text, so key order and spacing
// count too.
TEST_P(ArgumentsTest, ConvertOrRefuse) {
  std::optional<std::string> out = ChannelValueToJson(&GetParam().value);
  ASSERT_EQ(out.has_value(), GetParam().json.has_value());
  if (out) {
    EXPECT_EQ(*out, *GetParam().json);
  }
}

// Refusal goes by kind, so even an empty float32 list fails, and one bad member fails the value
// around it. For the repeated key, the stable sort keeps 1 before 2, and the writer skips a member
// whose successor has the same key, leaving {"k":2}. The string with a NUL is given its length, 5,
// because a plain literal would end at the NUL. The last two rows straddle kMaxValueDepth: a
// string at depth 48 passes, one at 49 does not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgumentsTest,
    ::testing::Values(
        ArgsCase{"Null", Value(), "null"}, ArgsCase{"Bool", Value(true), "true"},
        ArgsCase{"Int", Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        ArgsCase{"Double", Value(0.5), "0.5"}, ArgsCase{"Nan", Value(std::nan("")), std::nullopt},
        ArgsCase{"Infinity", Value(-kInf), std::nullopt},
        ArgsCase{"Cyrillic", Value("Привет"), "\"Привет\""},
        ArgsCase{"InvalidUtf8", Value(std::string("\xc3\x28")), std::nullopt},
        ArgsCase{"StringWithNul", Value(std::string("ab\0cd", 5)), std::nullopt},
        ArgsCase{"ByteList", Value(std::vector<uint8_t>{0, 1, 255}), "[0,1,255]"},
        ArgsCase{"Int32List", Value(std::vector<int32_t>{-1, 2}), "[-1,2]"},
        ArgsCase{"Int64List", Value(std::vector<int64_t>{-5}), "[-5]"},
        ArgsCase{"Float64List", Value(std::vector<double>{1.5}), "[1.5]"},
        ArgsCase{"EmptyFloat64List", Value(std::vector<double>{}), "[]"},
        ArgsCase{"Float64ListWithNan", Value(std::vector<double>{1, std::nan("")}), std::nullopt},
        ArgsCase{"Float64ListWithInfinity", Value(std::vector<double>{kInf}), std::nullopt},
        ArgsCase{"Float32List", Value(std::vector<float>{}), std::nullopt},
        ArgsCase{"Custom", Value(ui::CustomValue{1, {}}), std::nullopt},
        ArgsCase{"CustomInsideMap", Value(ValueMap{{Value("a"), Value(ui::CustomValue{})}}),
                 std::nullopt},
        ArgsCase{"Float32InsideList", Value(ValueList{Value(std::vector<float>{1})}), std::nullopt},
        ArgsCase{"MapOrderedByKey",
                 Value(ValueMap{{Value("b"), Value(1)}, {Value("a"), Value(ValueList{})}}),
                 "{\"a\":[],\"b\":1}"},
        ArgsCase{"MapLaterEqualKeyReplaces",
                 Value(ValueMap{{Value("k"), Value(1)}, {Value("k"), Value(2)}}), "{\"k\":2}"},
        ArgsCase{"MapIntegerKey", Value(ValueMap{{Value(1), Value("x")}}), std::nullopt},
        ArgsCase{"MapInvalidUtf8Key", Value(ValueMap{{Value("\xff"), Value()}}), std::nullopt},
        ArgsCase{"NestedMapNonStringKey",
                 Value(ValueMap{{Value("a"), Value(ValueMap{{Value(true), Value()}})}}),
                 std::nullopt},
        ArgsCase{"InnermostAtDepth48", NestedLists(48), NestedArrays(48).dump()},
        ArgsCase{"InnermostAtDepth49", NestedLists(49), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ArgumentsTest, NoValueAtAllIsNull) { EXPECT_EQ(ChannelValueToJson(nullptr), "null"); }

// A double is written as it always was: with a fraction or an exponent, so that the far side
// reads a double, never an integer; the text is nlohmann's own for the same double.
TEST(ArgumentsTest, DoublesKeepTheirLayout) {
  // The values sit on both sides of each change of layout. 123456789012345.0 has 15 places before
  // the point and gets ".0", while 1e15 needs 16 and becomes 1e+15. 0.0001 has three zeros after
  // the point and stays as it is; 0.00001 would have four and becomes 1e-05. Negative zero must
  // keep its sign, as -0.0.
  for (double d : {0.0,
                   -0.0,
                   2.0,
                   -3.0,
                   0.5,
                   1e15,
                   1e16,
                   123456789012345.0,
                   1234567890123456.0,
                   1.2345678901234568e20,
                   1e21,
                   0.001,
                   0.0001,
                   0.00001,
                   1.5e-7,
                   5e-324,
                   1.7976931348623157e308,
                   -2.5e-5,
                   3.14159,
                   0.1 + 0.2}) {
    const Value value(d);
    EXPECT_EQ(ChannelValueToJson(&value).value_or(""), json(d).dump()) << d;
  }
}

struct ResultCase {
  std::string name;
  std::string json;
  std::optional<Value> value;  // nullopt: refused
};

class ResultsTest : public ::testing::TestWithParam<ResultCase> {};

// The kind is checked beside the value, so that an integer arriving as a double is caught however
// Value compares the two.
TEST_P(ResultsTest, ConvertOrRefuse) {
  auto value = JsonToChannelValue(GetParam().json);
  ASSERT_EQ(value.has_value(), GetParam().value.has_value());
  if (value) {
    EXPECT_EQ(value->kind(), GetParam().value->kind());
    EXPECT_EQ(*value, *GetParam().value);
  }
}

// 9223372036854775807 is the largest int64 and must arrive as an integer; one more is refused,
// also when it lies inside an array in an object. The object's keys come as b, a and are expected
// as a, b, because the builder sorts members when the object closes. With 49 arrays the builder
// still opens the innermost one, at depth 48, and gives up at the string inside it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResultsTest,
    ::testing::Values(
        ResultCase{"Null", "null", Value()}, ResultCase{"Bool", "false", Value(false)},
        ResultCase{"Signed", "-3", Value(-3)},
        ResultCase{"UnsignedAtInt64Max", "9223372036854775807",
                   Value(std::numeric_limits<int64_t>::max())},
        ResultCase{"UnsignedAboveInt64Max", "9223372036854775808", std::nullopt},
        ResultCase{"Float", "2.5", Value(2.5)},
        ResultCase{"String", "\"Отключено\"", Value("Отключено")},
        ResultCase{"StringWithEscapedNul", "\"a\\u0000b\"", std::nullopt},
        ResultCase{
            "ObjectInKeyOrder", "{\"b\":1,\"a\":[true]}",
            Value(ValueMap{{Value("a"), Value(ValueList{Value(true)})}, {Value("b"), Value(1)}})},
        ResultCase{"ArrayIsAPlainList", "[1,2]", Value(ValueList{Value(1), Value(2)})},
        ResultCase{"NestedBadValue", "{\"a\":[9223372036854775808]}", std::nullopt},
        ResultCase{"InnermostAtDepth48", NestedArrays(48).dump(), NestedLists(48)},
        ResultCase{"InnermostAtDepth49", NestedArrays(49).dump(), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// In the broken strings, the byte C3 needs a continuation byte, which 28 is not, and FF never
// occurs in UTF-8. The last line shows that the two ends of the integer range differ: one below
// the int64 minimum is not refused but read as the nearest double, which is -2^63.
TEST(ResultsTest, NumbersBeyondADoubleAndInvalidText) {
  EXPECT_FALSE(JsonToChannelValue("1e400"));
  EXPECT_FALSE(JsonToChannelValue("[-1e400]"));
  EXPECT_FALSE(JsonToChannelValue("\"\xc3\x28\""));
  EXPECT_FALSE(JsonToChannelValue("{\"\xff\":1}"));
  EXPECT_FALSE(JsonToChannelValue("1 2"));
  EXPECT_EQ(JsonToChannelValue("-9223372036854775809"), Value(-9223372036854775809.0));
}

// What the builder holds is counted as it grows: a value is refused by a budget below its count
// and built within it.
TEST(ResultsTest, BuilderStopsAtItsBudget) {
  const std::string text = R"({"a":["xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",1,2],"b":{"c":null}})";
  ChannelValueBuilder whole(std::numeric_limits<size_t>::max());
  ASSERT_TRUE(rpc::ReadEvents(text, whole));
  const size_t held = whole.held_bytes();
  // A floor that does not depend on the builder's own cell sizes: the text holds seven values,
  // counting both maps and the list, and one string of 32 bytes.
  EXPECT_GE(held, 7 * sizeof(Value) + 32);
  // A budget equal to the count must do, since a charge is refused only when it exceeds what is
  // left.
  ChannelValueBuilder exact(held);
  ASSERT_TRUE(rpc::ReadEvents(text, exact));
  EXPECT_EQ(std::move(exact).Take(), JsonToChannelValue(text));
  // One byte less fails at the very last event: the root's cell is charged only when the outer
  // object closes.
  ChannelValueBuilder short_of_it(held - 1);
  EXPECT_FALSE(rpc::ReadEvents(text, short_of_it));
}

}  // namespace
}  // namespace lumitrove::desktop
