#include "desktop/channel_values.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lumitrove::desktop {
namespace {

using nlohmann::json;
using ui::Value;
using ui::ValueList;
using ui::ValueMap;

constexpr double kInf = std::numeric_limits<double>::infinity();

Value NestedLists(int innermost_depth) {
  Value v("deep");
  for (int i = 0; i < innermost_depth; ++i) v = Value(ValueList{v});
  return v;
}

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

TEST_P(ArgumentsTest, ConvertOrRefuse) {
  json out;
  bool ok = ChannelValueToJson(&GetParam().value, out, 0);
  ASSERT_EQ(ok, GetParam().json.has_value());
  if (ok) {
    EXPECT_EQ(out.dump(-1, ' ', false), *GetParam().json);
  }
}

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

TEST(ArgumentsTest, NoValueAtAllIsNull) {
  json out = 1;
  ASSERT_TRUE(ChannelValueToJson(nullptr, out, 0));
  EXPECT_TRUE(out.is_null());
}

struct ResultCase {
  std::string name;
  std::string json;
  std::optional<Value> value;  // nullopt: refused
};

class ResultsTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultsTest, ConvertOrRefuse) {
  json parsed = json::parse(GetParam().json);
  auto value = JsonToChannelValue(parsed, 0);
  ASSERT_EQ(value.has_value(), GetParam().value.has_value());
  if (value) {
    EXPECT_EQ(value->kind(), GetParam().value->kind());
    EXPECT_EQ(*value, *GetParam().value);
  }
}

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

TEST(ResultsTest, NonFiniteAndInvalidTextMadeInMemory) {
  EXPECT_FALSE(JsonToChannelValue(json(std::nan("")), 0));
  EXPECT_FALSE(JsonToChannelValue(json(kInf), 0));
  EXPECT_FALSE(JsonToChannelValue(json(std::string("\xc3\x28")), 0));
}

}  // namespace
}  // namespace lumitrove::desktop
