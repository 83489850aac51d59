/*
 * Pins down the codec from both sides: a table of values must come back equal, and a table of
 * broken inputs must be refused. Both tables drive parameterised tests, so a new case is one more
 * row. Separate tests cover what plain equality or a lone value cannot show: NaN bits, map order,
 * the exact depth limit, and the framing of method calls and envelopes.
 */
#include "ui/engine/standard_codec.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lumitrove::ui {
namespace {

// The name becomes part of the generated test's name, so it must be unique in the table and use
// only letters, digits and underscores.
struct RoundTrip {
  std::string name;
  Value value;
};

std::vector<RoundTrip> RoundTrips() {
  const double inf = std::numeric_limits<double>::infinity();
  // Rows are compared with ==, which a NaN would fail even when decoded correctly; it has its own
  // test below.
  return {
      {"Null", Value()},
      {"True", Value(true)},
      {"False", Value(false)},
      {"IntMin", Value(std::numeric_limits<int64_t>::min())},
      {"IntMax", Value(std::numeric_limits<int64_t>::max())},
      {"Double", Value(-0.125)},
      {"Infinity", Value(inf)},
      {"NegativeInfinity", Value(-inf)},
      {"EmptyString", Value("")},
      {"StringWithNulAndNonUtf8", Value(std::string("a\0b\xff", 4))},
      {"Cyrillic", Value("Подключение")},
      {"ByteList", Value(std::vector<uint8_t>{0, 1, 255})},
      {"EmptyByteList", Value(std::vector<uint8_t>{})},
      {"Int32List", Value(std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -1, 7})},
      {"Int64List", Value(std::vector<int64_t>{std::numeric_limits<int64_t>::max(), 0})},
      {"Float32List", Value(std::vector<float>{1.5f, -0.0f})},
      {"Float64List", Value(std::vector<double>{inf, 2.25})},
      {"List", Value(ValueList{Value(1), Value("x"), Value(ValueList{})})},
      {"MapWithKeysOfEveryKind",
       Value(ValueMap{{Value("b"), Value(1)},
                      {Value(2), Value("two")},
                      {Value(), Value(true)},
                      {Value(ValueList{Value(1)}), Value(ValueMap{{Value(false), Value()}})},
                      {Value("a"), Value(2)}})},
      {"MapWithEqualKeysKeepsBoth",
       Value(ValueMap{{Value("k"), Value(1)}, {Value("k"), Value(2)}})},
      {"Custom", Value(CustomValue{7, {1, 2, 3}})},
      {"LongString", Value(std::string(300, 'z'))},  // a size of two LEB128 bytes
  };
}

class CodecRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTripTest, DecodesToTheSameValue) {
  const Value& value = GetParam().value;
  Bytes bytes = EncodeValue(value);
  auto back = DecodeValue(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind(), value.kind());
  EXPECT_EQ(*back, value);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CodecRoundTripTest, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& info) { return info.param.name; });

TEST(CodecTest, NanSurvivesWithItsBits) {
  const double nan = std::nan("0x1234");
  // A lone double and a list of doubles take different paths through the codec, so both are tried.
  for (const Value& value : {Value(nan), Value(std::vector<double>{nan})}) {
    auto back = DecodeValue(EncodeValue(value));
    ASSERT_TRUE(back.has_value());
    // AsDouble is null for the list, which selects the element instead.
    double d = back->AsDouble() ? *back->AsDouble() : back->AsFloat64List()->at(0);
    EXPECT_TRUE(std::isnan(d));
    // isnan would accept a NaN with another payload, so the bits are compared as integers.
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(nan));
  }
}

TEST(CodecTest, MapKeepsItsEntryOrder) {
  // The keys are deliberately out of alphabetical order: a container that sorts them would put "a"
  // first and fail.
  Value map(ValueMap{{Value("z"), Value(1)}, {Value("a"), Value(2)}});
  auto back = DecodeValue(EncodeValue(map));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back->AsMap()->at(0).first.AsString(), "z");
  EXPECT_EQ(*back->Find("a"), Value(2));
}

struct Malformed {
  std::string name;
  Bytes bytes;
};

// Wraps a null in `depth` lists of one element each; a depth of 2 gives 11 1 11 1 0.
Bytes Nested(int depth) {
  Bytes b;
  for (int i = 0; i < depth; ++i) {
    b.push_back(11);  // list
    b.push_back(1);   // of one
  }
  b.push_back(0);
  return b;
}

class CodecMalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(CodecMalformedTest, IsRefused) { EXPECT_FALSE(DecodeValue(GetParam().bytes).has_value()); }

// Several rows aim at one check in Reader::Size. HugeListCount claims 2^32 - 1 elements with
// nothing left, HugeFloat64ListCount claims 2 doubles with 8 bytes left, and
// SizeOverflowsSixtyFourBits has a tenth byte of 0x7f where at most 1 fits. MapMissingValue stops
// there too: one entry needs two bytes and one is left. UnknownTag uses 14, the first number after
// the last tag.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CodecMalformedTest,
    ::testing::Values(Malformed{"Empty", {}}, Malformed{"UnknownTag", {14}},
                      Malformed{"TrailingByte", {0, 0}}, Malformed{"TruncatedInt", {3, 1, 2, 3}},
                      Malformed{"StringLongerThanInput", {5, 3, 'a', 'b'}},
                      Malformed{"HugeListCount", {11, 0xff, 0xff, 0xff, 0xff, 0x0f}},
                      Malformed{"HugeFloat64ListCount", {10, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
                      Malformed{"SizeOverflowsSixtyFourBits",
                                {6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
                      Malformed{"UnendedSize", {5, 0x80}}, Malformed{"MapMissingValue", {12, 1, 0}},
                      Malformed{"CustomWithoutBytes", {13, 1, 0, 0, 0}},
                      Malformed{"TooDeep", Nested(kMaxDecodeDepth + 1)}),
    [](const auto& info) { return info.param.name; });

TEST(CodecTest, DecodesAtTheDepthLimit) {
  // Together with the TooDeep row this fixes the limit from both sides: 256 nested lists pass, 257
  // do not.
  EXPECT_TRUE(DecodeValue(Nested(kMaxDecodeDepth)).has_value());
}

TEST(CodecTest, MethodCallRoundTrip) {
  MethodCall call{"probeLocations", Value(ValueMap{{Value("requestId"), Value("r1")}})};
  auto back = DecodeMethodCall(EncodeMethodCall(call));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, call);

  // An integer stands where the name belongs and valid arguments follow, so the refusal can only
  // come from the name's kind.
  Bytes no_name = EncodeValue(Value(1));
  Bytes args = EncodeValue(Value());
  no_name.insert(no_name.end(), args.begin(), args.end());
  EXPECT_FALSE(DecodeMethodCall(no_name).has_value());
  Bytes extra = EncodeMethodCall(call);
  // The added 0 is a well-formed null by itself, yet a third value after name and arguments is
  // still refused.
  extra.push_back(0);
  EXPECT_FALSE(DecodeMethodCall(extra).has_value());
}

TEST(CodecTest, Envelopes) {
  MethodResult ok = DecodeEnvelope(EncodeSuccessEnvelope(Value("done")));
  ASSERT_EQ(ok.kind(), MethodResult::Kind::kSuccess);
  EXPECT_EQ(ok.value(), Value("done"));

  MethodError error{"native_host_busy", "Дождитесь завершения текущей операции.", Value(3)};
  MethodResult failed = DecodeEnvelope(EncodeErrorEnvelope(error));
  ASSERT_EQ(failed.kind(), MethodResult::Kind::kError);
  EXPECT_EQ(failed.error(), error);

  // In turn: no tag, the unknown tag 2, success without a value, an error with an empty code but
  // no message, and a success with a spare byte after its null.
  for (Bytes bad : {Bytes{}, Bytes{2, 0}, Bytes{0}, Bytes{1, 5, 0}, Bytes{0, 0, 0}}) {
    EXPECT_EQ(DecodeEnvelope(bad).kind(), MethodResult::Kind::kFailed);
  }
}

}  // namespace
}  // namespace lumitrove::ui
